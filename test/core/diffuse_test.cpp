// The diffuse convolution: diffuseAt against a plain re-computation, bit for
// bit, and the refusal when the direction table cannot be allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/envmap.h"
#include "core/latlong_ibl.h"
#include "kernels/diffuse_rows.h"

// The address and thread sanitizers reserve terabytes of address space and
// treat a failed allocation as fatal, so the address-space limit below cannot
// work under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define IBL_SANITIZER_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IBL_SANITIZER_SHADOW 1
#endif
#endif

namespace {

constexpr float kPiF = 3.14159274f;
constexpr float kTwoPiF = 6.28318548f;

// Which precision the re-computation uses; everything but kExact is a fault
// that the comparison must be able to see on the fixture.
enum class Variant {
  kExact,
  kFloatSums,           // colour sums kept in 32 bits
  kDoubleWeight,        // weight sum never rounded back to 32 bits
  kThetaDivideFirst,    // row angle as (i / height) * pi
  kFloatSine,           // |sin| of the row angle in 32 bits
  kScaleInDouble,       // scale applied before the final rounding
};

struct Image {
  int32_t width;
  int32_t height;
  std::vector<float> pixels;
};

// HDR-like texels, from about 1e-3 to 1e3 in every channel.
Image randomImage(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> exponent(-7.0f, 7.0f);
  Image image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (float& v : image.pixels) v = std::exp(exponent(engine));
  return image;
}

std::vector<ibl::Vec3> directions(int32_t width, int32_t height) {
  std::vector<ibl::Vec3> table(static_cast<size_t>(width) * height);
  for (int32_t i = 0; i < height; ++i) {
    float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPiF;
    float sinTheta = std::sin(theta);
    float cosTheta = std::cos(theta);
    for (int32_t j = 0; j < width; ++j) {
      float phi = (static_cast<float>(j) / static_cast<float>(width) - 0.5f) * kTwoPiF;
      table[i * width + j] = ibl::Vec3{std::cos(phi) * sinTheta, cosTheta, std::sin(phi) * sinTheta};
    }
  }
  return table;
}

// One output texel, written out step by step.
ibl::Rgb recompute(const Image& image, const std::vector<ibl::Vec3>& dirs, int32_t x, int32_t y,
                   float scale, Variant variant) {
  const ibl::Vec3 n = dirs[y * image.width + x];
  double sum[3] = {0.0, 0.0, 0.0};
  float floatSum[3] = {0.0f, 0.0f, 0.0f};
  float weight = 0.0f;
  double doubleWeight = 0.0;
  for (int32_t i = 0; i < image.height; ++i) {
    float theta;
    if (variant == Variant::kThetaDivideFirst) {
      theta = (static_cast<float>(i) / static_cast<float>(image.height)) * kPiF;
    } else {
      float product = static_cast<float>(i) * kPiF;
      theta = product / static_cast<float>(image.height);
    }
    double s = std::fabs(std::sin(static_cast<double>(theta)));
    if (variant == Variant::kFloatSine) s = std::fabs(std::sin(theta));
    for (int32_t j = 0; j < image.width; ++j) {
      const int32_t k = i * image.width + j;
      const ibl::Vec3 l = dirs[k];
      float xx = n.x * l.x;
      float yy = n.y * l.y;
      float zz = n.z * l.z;
      float xy = xx + yy;
      float d = xy + zz;
      if (!(d > 0.0f)) continue;
      for (int c = 0; c < 3; ++c) {
        double p = static_cast<double>(image.pixels[k * 3 + c]);
        double pd = p * static_cast<double>(d);
        double term = pd * s;
        sum[c] = sum[c] + term;
        floatSum[c] = floatSum[c] + static_cast<float>(term);
      }
      double widened = static_cast<double>(weight) + s;
      weight = static_cast<float>(widened);
      doubleWeight = doubleWeight + s;
    }
  }
  double w = variant == Variant::kDoubleWeight ? doubleWeight : static_cast<double>(weight);
  float norm = static_cast<float>(w / static_cast<double>(kTwoPiF));
  float out[3];
  for (int c = 0; c < 3; ++c) {
    double total = variant == Variant::kFloatSums ? static_cast<double>(floatSum[c]) : sum[c];
    double q = total / static_cast<double>(norm);
    q = q / static_cast<double>(kPiF);
    if (variant == Variant::kScaleInDouble) {
      out[c] = static_cast<float>(q * static_cast<double>(scale));
    } else {
      out[c] = static_cast<float>(q) * scale;
    }
  }
  return ibl::Rgb{out[0], out[1], out[2]};
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

bool sameBits(const ibl::Rgb& a, const ibl::Rgb& b) {
  return bitsOf(a.r) == bitsOf(b.r) && bitsOf(a.g) == bitsOf(b.g) && bitsOf(a.b) == bitsOf(b.b);
}

TEST(DiffuseTest, DiffuseAtMatchesTheRecomputationBitForBit) {
  Image image = randomImage(24, 12, 20261220u);
  const std::vector<ibl::Vec3> dirs = directions(image.width, image.height);
  const Variant faults[] = {Variant::kFloatSums, Variant::kDoubleWeight, Variant::kThetaDivideFirst,
                            Variant::kFloatSine, Variant::kScaleInDouble};
  for (float scale : {1.0f, 0.7f}) {
    ibl::EquirectMap map(image.pixels.data(), image.width, image.height);
    ASSERT_EQ(map.directionTable, nullptr);
    bool seen[5] = {false, false, false, false, false};
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) {
        ibl::Rgb got;
        ASSERT_TRUE(map.diffuseAt(x, y, got, scale));
        const ibl::Rgb want = recompute(image, dirs, x, y, scale, Variant::kExact);
        ASSERT_TRUE(sameBits(got, want))
            << "texel (" << y << ", " << x << ") scale " << scale << ": " << got.r << " " << got.g
            << " " << got.b << " against " << want.r << " " << want.g << " " << want.b;
        for (int f = 0; f < 5; ++f) {
          if (!sameBits(got, recompute(image, dirs, x, y, scale, faults[f]))) seen[f] = true;
        }
      }
    }
    // The table built on first use is the writing-grid table.
    ASSERT_NE(map.directionTable, nullptr);
    EXPECT_EQ(std::memcmp(map.directionTable, dirs.data(), dirs.size() * sizeof(ibl::Vec3)), 0);
    // The fixture tells every precision fault from the exact result (the
    // scale fault needs a scale other than 1).
    for (int f = 0; f < 5; ++f) {
      if (faults[f] == Variant::kScaleInDouble && scale == 1.0f) continue;
      EXPECT_TRUE(seen[f]) << "fault " << f << " at scale " << scale << " went unseen";
    }
  }
}

TEST(DiffuseTest, ConvolveDiffuseWritesWhatDiffuseAtGives) {
  Image image = randomImage(8, 6, 7u);
  std::vector<float> output(image.pixels.size() + 3, -1.0f);
  const int32_t bytes = static_cast<int32_t>(image.pixels.size() * 4);
  testing::internal::CaptureStdout();
  ibl::convolveDiffuse(image.pixels.data(), image.width, image.height, output.data(), bytes, 0.5f,
                       bytes);
  std::string printed = testing::internal::GetCapturedStdout();
  ibl::EquirectMap map(image.pixels.data(), image.width, image.height);
  float max[3] = {0.0f, 0.0f, 0.0f};
  for (int32_t k = 0; k < image.width * image.height; ++k) {
    ibl::Rgb want;
    ASSERT_TRUE(map.diffuseAt(k % image.width, k / image.width, want, 0.5f));
    ibl::Rgb got{output[k * 3], output[k * 3 + 1], output[k * 3 + 2]};
    ASSERT_TRUE(sameBits(got, want)) << "texel " << k;
    const float v[3] = {want.r, want.g, want.b};
    for (int c = 0; c < 3; ++c) if (v[c] > max[c]) max[c] = v[c];
  }
  EXPECT_EQ(output.back(), -1.0f);
  char last[128];
  std::snprintf(last, sizeof last, "complete! max={%f,%f,%f}\n", static_cast<double>(max[0]),
                static_cast<double>(max[1]), static_cast<double>(max[2]));
  EXPECT_EQ(printed,
            "y=0 0.000000%\ny=1 16.666666%\ny=2 33.333332%\ny=3 50.000000%\n"
            "y=4 66.666664%\ny=5 83.333336%\n" + std::string(last));
}

#if defined(__linux__)

// Bytes of address space the process has mapped now.
size_t mappedBytes() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// In a child whose address space leaves no room for the table, the call
// prints the first progress line and the refusal, and writes nothing.
TEST(DiffuseTest, FailedDirectionTableAllocationIsReportedAndWritesNothing) {
#ifdef IBL_SANITIZER_SHADOW
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
#endif
  const int32_t width = 1024;
  const int32_t height = 512;
  const size_t bytes = static_cast<size_t>(width) * height * 12;
  std::vector<float> input(bytes / 4, 1.0f);
  std::vector<float> output(bytes / 4, -3.0f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(2);
    close(fds[1]);
    alarm(60);  // a table that was allocated after all would take hours
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = mappedBytes() + bytes / 2;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    void* probe = std::malloc(bytes);
    if (probe != nullptr) _exit(4);  // the limit does not bite: no test
    ibl::convolveDiffuse(input.data(), width, height, output.data(), static_cast<int32_t>(bytes),
                         1.0f, static_cast<int32_t>(bytes));
    for (float v : output) {
      if (v != -3.0f) _exit(5);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string printed;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit, 4: limit ineffective, 5: output written";
  EXPECT_EQ(printed, "y=0 0.000000%\ndirection table of 6291456 bytes could not be allocated\n");
}

#endif

// The weight sum is advanced a whole row at a time from the row's count of
// facing texels. Starting points and increments are chosen to meet binade
// ends, increments that round to zero, and increments that fall exactly
// halfway between two floats, where the rounding depends on the sum itself.
TEST(DiffuseTest, RowWeightStepsEqualTheAdditionsOneByOne) {
  std::mt19937 engine(20261220);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 24);
  auto startingWeight = [&](int kind) -> float {
    switch (kind) {
      case 0: return 0.0f;
      case 1: return std::ldexp(1.0f, exponent(engine));                          // a binade start
      case 2: return std::nextafter(std::ldexp(1.0f, exponent(engine)), 0.0f);    // just below one
      default: return static_cast<float>(std::ldexp(unit(engine) + 1.0, exponent(engine)));
    }
  };
  auto increment = [&](int kind, float w) -> double {
    const double spacing = w > 0.0f ? std::ldexp(1.0, std::ilogb(w) - 23) : 1e-7;
    switch (kind) {
      case 0: return unit(engine);                                 // a row's sine
      case 1: return std::fabs(std::sin(static_cast<double>(static_cast<float>(unit(engine) * 3.0))));
      case 2: return spacing * 0.5;                                // halfway, every time
      case 3: return spacing * (std::floor(unit(engine) * 8.0) + 0.5);
      case 4: return spacing * 0.25;                               // rounds to no change
      case 5: return std::ldexp(1.0, -static_cast<int>(unit(engine) * 30.0));
      default: return unit(engine) * 1e-9;
    }
  };
  int mismatches = 0;
  for (int round = 0; round < 3000 && mismatches < 5; ++round) {
    float start[16], fast[16], plain[16];
    int32_t counts[16];
    const int incrementKind = round % 7;
    const int lanes = 1 + round % 16;
    for (int l = 0; l < lanes; ++l) start[l] = startingWeight((round / 7 + l) % 4);
    const double s = increment(incrementKind, start[0]);
    for (int l = 0; l < lanes; ++l) {
      const int scale = round % 50 == 0 ? 200000 : 3000;
      counts[l] = static_cast<int32_t>(unit(engine) * scale);
      if (l == 1) counts[l] = 0;
      if (l == 2) counts[l] = 1;
      fast[l] = plain[l] = start[l];
      for (int32_t n = 0; n < counts[l]; ++n) {
        plain[l] = static_cast<float>(static_cast<double>(plain[l]) + s);
      }
    }
    ibl::advanceWeightLanes(fast, counts, lanes, s);
    for (int l = 0; l < lanes; ++l) {
      if (bitsOf(fast[l]) != bitsOf(plain[l])) {
        ++mismatches;
        ADD_FAILURE() << "start " << start[l] << " plus " << s << " " << counts[l] << " times: "
                      << fast[l] << " instead of " << plain[l];
      }
    }
  }
}

}  // namespace
