// Every lighting function: results that do not depend on the number of
// threads, progress that rises to its total, and cancellation that stops
// the call with Status::cancelled.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lighting.h"
#include "lighting_support.h"

namespace {

using ibl::lighting::Control;
using ibl::lighting::RadiancePyramid;
using ibl::lighting::Status;
using lt::Dir;
using lt::Image;

// Each entry takes both the pyramid and the image, though a call uses just one or neither, so that
// the tests can run them all through one signature. The result comes back in a plain float vector,
// which makes outputs of any shape comparable.
struct Call {
  std::string name;
  std::function<Status(const RadiancePyramid&, const Image&, Control&, std::vector<float>&)> run;
};

// Each entry sizes its own output before the call, since the functions write through raw pointers.
// A new lighting function added here is covered by all three tests below.
std::vector<Call> calls() {
  return {
      {"specular smooth",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(96 * 48 * 3, 0.0f);
         return ibl::lighting::prefilterSpecular(p, 0.15f, 0, {out.data(), 96, 48}, c);
       }},
      {"specular rough",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(48 * 24 * 3, 0.0f);
         return ibl::lighting::prefilterSpecular(p, 0.7f, 0, {out.data(), 48, 24}, c);
       }},
      {"specular cube",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(6 * 16 * 16 * 3, 0.0f);
         return ibl::lighting::prefilterSpecularCube(p, 0.3f, 0, 16, out.data(), c);
       }},
      {"irradiance",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(32 * 16 * 3, 0.0f);
         return ibl::lighting::irradiance(p, {out.data(), 32, 16}, c);
       }},
      {"irradiance cube",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(6 * 8 * 8 * 3, 0.0f);
         return ibl::lighting::irradianceCube(p, 8, out.data(), c);
       }},
      {"cube faces",
       [](const RadiancePyramid& p, const Image&, Control& c, std::vector<float>& out) {
         out.assign(6 * 32 * 32 * 3, 0.0f);
         return ibl::lighting::cubeFaces(p, 32, out.data(), c);
       }},
      {"reduce",
       [](const RadiancePyramid&, const Image& img, Control& c, std::vector<float>& out) {
         // Half sizes round up, so the 191 x 97 scene reduces to 96 x 49; the same expression must
         // size the buffer and the span.
         out.assign(static_cast<size_t>((img.width + 1) / 2) * ((img.height + 1) / 2) * 3, 0.0f);
         return ibl::lighting::reduce(img.view(), {out.data(), (img.width + 1) / 2, (img.height + 1) / 2}, c);
       }},
      {"sh9",
       [](const RadiancePyramid&, const Image& img, Control& c, std::vector<float>& out) {
         double k[27];
         const Status s = ibl::lighting::projectSh9(img.view(), k, c);
         // The 27 coefficients are narrowed to float, so thread counts are compared at float
         // precision for this entry.
         out.assign(k, k + 27);
         return s;
       }},
      {"brdf table",
       [](const RadiancePyramid&, const Image&, Control& c, std::vector<float>& out) {
         out.assign(32 * 32 * 2, 0.0f);
         return ibl::lighting::brdfTable(32, 256, out.data(), c);
       }},
  };
}

Image scene() {
  Image img = lt::panorama(191, 97, [](Dir d) { return 0.5 + 0.4 * d.y + 0.3 * d.x * d.z; }, 0.6, 1.4);
  // One texel of 3000 stands in a smooth field that runs from 0.1 to 0.9 before scaling. Its share
  // in a sum is large enough that adding in another order would likely show in the last bits.
  img.at(20, 150)[0] = 3000.0f;
  return img;
}

TEST(LightingControl, ResultsDoNotDependOnTheThreadCount) {
  const Image img = scene();
  for (const Call& call : calls()) {
    std::vector<std::vector<float>> results;
    for (int threads : {1, 2, 5}) {
      lt::withThreads(threads, [&] {
        // The pyramid is built anew under each thread count, so differences in the build would
        // show up in the calls that read it.
        RadiancePyramid pyramid;
        lt::Quiet quiet;
        ASSERT_EQ(RadiancePyramid::build(img.view(), pyramid, quiet), Status::ok);
        std::vector<float> out;
        // An ASSERT inside the lambda leaves only the lambda, and the outer test goes on without
        // that result.
        ASSERT_EQ(call.run(pyramid, img, quiet, out), Status::ok) << call.name;
        results.push_back(out);
      });
    }
    // Stops here if a run above failed, before the comparisons index results that were not stored.
    ASSERT_EQ(results.size(), 3u);
    // The comparison is exact, so partial sums must be combined in an order that doesn't follow
    // the threads. A NaN in the output fails as well, because it is unequal to itself.
    EXPECT_EQ(results[0], results[1]) << call.name;
    EXPECT_EQ(results[0], results[2]) << call.name;
  }
}

TEST(LightingControl, ProgressRisesToItsTotal) {
  const Image img = scene();
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  ASSERT_EQ(RadiancePyramid::build(img.view(), pyramid, quiet), Status::ok);
  struct Recorder : Control {
    // The lock lets progress be called from worker threads. Entries are kept in order of arrival,
    // so the checks below see the order in which the reports were made.
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> seen;
    void progress(int64_t done, int64_t total) override {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back({done, total});
    }
  };
  for (const Call& call : calls()) {
    Recorder r;
    std::vector<float> out;
    ASSERT_EQ(call.run(pyramid, img, r, out), Status::ok) << call.name;
    // Later checks use the first and last entries, which an empty list doesn't have.
    ASSERT_FALSE(r.seen.empty()) << call.name;
    for (size_t k = 1; k < r.seen.size(); ++k) {
      // Strictly greater: a repeated or late, smaller value fails, so a function has to serialise
      // its reports, not just its counter. The total must stay the same throughout.
      EXPECT_GT(r.seen[k].first, r.seen[k - 1].first) << call.name;
      EXPECT_EQ(r.seen[k].second, r.seen[0].second) << call.name;
    }
    // The final report has to reach the total; stopping at 9 of 10 fails even if the result is
    // right.
    EXPECT_EQ(r.seen.back().first, r.seen.back().second) << call.name;
  }
}

TEST(LightingControl, CancellationStopsEveryCall) {
  const Image img = scene();
  RadiancePyramid pyramid;
  lt::Quiet quiet;
  // The pyramid is built with a control that doesn't cancel, so the calls below start from
  // complete input and the cancellation belongs to them alone.
  ASSERT_EQ(RadiancePyramid::build(img.view(), pyramid, quiet), Status::ok);
  for (const Call& call : calls()) {
    // Every call runs with both limits, and the output vector is fresh each time because a
    // cancelled call's contents are not checked.
    for (int64_t after : {0, 3}) {
      lt::CancelAfter cancel(after);
      std::vector<float> out;
      EXPECT_EQ(call.run(pyramid, img, cancel, out), Status::cancelled) << call.name << " after " << after;
    }
  }
  lt::CancelAfter cancel(2);
  RadiancePyramid cancelled;
  EXPECT_EQ(RadiancePyramid::build(img.view(), cancelled, cancel), Status::cancelled);
  // A cancelled build must leave no levels behind, so a half-built pyramid can't be taken for a
  // finished one.
  EXPECT_EQ(cancelled.levelCount(), 0);
}

}  // namespace
