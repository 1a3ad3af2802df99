// exr-tool: OpenEXR files written and read by the OpenEXR library itself,
// for the tests and the benchmark (test/helpers/exr-tool.js builds it). It
// shares no code with the module's readers: it is the independent side of
// every comparison.
//
//   exr-tool write OUT.exr IN.raw WIDTH HEIGHT [options]
//     IN.raw: width * height RGB 32-bit floats, row 0 at the top. Options:
//     --compression none|rle|zips|zip|piz|pxr24|b44|b44a|dwaa|dwab
//     --type half|float|uint     (uint holds round(1000 x value))
//     --channels rgb|rgba|y|yc|rg (y: 0.2126 R + 0.7152 G + 0.0722 B)
//     --layer NAME               channels NAME.R, NAME.G, ...
//     --extra NAME               and a layer NAME of R, G, B zeros besides
//     --tiles one|mip|rip        --tile N (tile size, default 32)
//     --data X0,Y0,X1,Y1         data window (the display window is the image)
//     --decreasing               decreasing-y line order
//     --parts N                  N parts, the colour part last (the others
//                                hold a depth channel Z)
//     --envmap latlong|cube      the envmap attribute
//   exr-tool envmap OUT.exr latlong|cube SIZE
//     an environment map whose texels hold (2 + x, 2 + y, 2 + z) for the
//     direction the library's LatLongMap or CubeMap gives them: a
//     latitude-longitude map 2 SIZE x SIZE or a cube of faces SIZE x SIZE.
//   exr-tool read IN.exr OUT.raw
//     the library's RGBA interface (what every program using it shows):
//     writes the display window as RGB floats, prints "WIDTH HEIGHT".
//   exr-tool time IN.exr REPEATS
//     the library's own threaded read of the file (a thread per CPU of the
//     process's affinity mask),
//     R, G and B as floats into a new buffer, REPEATS times; prints the
//     times in milliseconds.
#include <ImfChannelList.h>
#include <ImfEnvmap.h>
#include <ImfEnvmapAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>
#include <ImfTiledOutputPart.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Imf;
using namespace Imath;

namespace {

std::vector<float> readRaw(const char* file, size_t floats) {
  std::vector<float> v(floats);
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(floats * sizeof(float)));
  if (!in) throw std::runtime_error(std::string("cannot read ") + file);
  return v;
}

void writeRaw(const char* file, const std::vector<float>& v) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

Compression compressionNamed(const std::string& s) {
  const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
  for (int k = 0; k < 10; ++k) {
    if (s == names[k]) return static_cast<Compression>(k);
  }
  throw std::runtime_error("unknown compression " + s);
}

struct Options {
  Compression compression = ZIP_COMPRESSION;
  PixelType type = HALF;
  std::string channels = "rgb";
  std::string layer;
  std::string extra;
  std::string tiles;
  int tile = 32;
  bool window = false;
  Box2i data;
  bool decreasing = false;
  int parts = 1;
  std::string envmap;
};

// Channel values in the type's own storage for one slice.
struct Plane {
  std::string name;
  std::vector<char> bytes;
  PixelType type;
};

int write(int argc, char** argv) {
  const char* out = argv[2];
  const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  const std::vector<float> rgb = readRaw(argv[3], static_cast<size_t>(width) * height * 3);
  Options o;
  o.data = Box2i(V2i(0, 0), V2i(width - 1, height - 1));
  for (int i = 6; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--compression") o.compression = compressionNamed(v), ++i;
    else if (a == "--type") o.type = v == "float" ? FLOAT : v == "uint" ? UINT : HALF, ++i;
    else if (a == "--channels") o.channels = v, ++i;
    else if (a == "--layer") o.layer = v, ++i;
    else if (a == "--extra") o.extra = v, ++i;
    else if (a == "--tiles") o.tiles = v, ++i;
    else if (a == "--tile") o.tile = std::atoi(v.c_str()), ++i;
    else if (a == "--data") {
      int x0, y0, x1, y1;
      if (std::sscanf(v.c_str(), "%d,%d,%d,%d", &x0, &y0, &x1, &y1) != 4) throw std::runtime_error("bad --data");
      o.data = Box2i(V2i(x0, y0), V2i(x1, y1));
      o.window = true;
      ++i;
    } else if (a == "--decreasing") o.decreasing = true;
    else if (a == "--parts") o.parts = std::atoi(v.c_str()), ++i;
    else if (a == "--envmap") o.envmap = v, ++i;
    else throw std::runtime_error("unknown option " + a);
  }
  const Box2i display(V2i(0, 0), V2i(width - 1, height - 1));
  const int dw = o.data.max.x - o.data.min.x + 1, dh = o.data.max.y - o.data.min.y + 1;
  // Texel (x, y) of the data window: the image's texel there, 0 outside it.
  auto value = [&](int x, int y, int c) -> float {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return rgb[3 * (static_cast<size_t>(y) * width + x) + c];
  };

  if (o.channels == "yc") {
    // The RGBA interface writes luminance and subsampled chroma.
    Header header(display, o.data);
    header.compression() = o.compression;
    if (o.decreasing) header.lineOrder() = DECREASING_Y;
    if (!o.envmap.empty()) addEnvmap(header, o.envmap == "cube" ? ENVMAP_CUBE : ENVMAP_LATLONG);
    std::vector<Rgba> pixels(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        const int ix = x + o.data.min.x, iy = y + o.data.min.y;
        pixels[static_cast<size_t>(y) * dw + x] = Rgba(value(ix, iy, 0), value(ix, iy, 1), value(ix, iy, 2), 1);
      }
    }
    RgbaOutputFile file(out, header, WRITE_YC);
    file.setFrameBuffer(pixels.data() - o.data.min.x - static_cast<ptrdiff_t>(o.data.min.y) * dw, 1, dw);
    file.writePixels(dh);
    return 0;
  }

  // The colour part's channels.
  const std::string prefix = o.layer.empty() ? "" : o.layer + ".";
  std::vector<std::pair<std::string, int>> wanted;  // name, source channel (-1: alpha 1, -2: zero, 3: luminance)
  if (o.channels == "y") wanted = {{prefix + "Y", 3}};
  else if (o.channels == "rg") wanted = {{prefix + "R", 0}, {prefix + "G", 1}};
  else {
    wanted = {{prefix + "R", 0}, {prefix + "G", 1}, {prefix + "B", 2}};
    if (o.channels == "rgba") wanted.push_back({prefix + "A", -1});
  }
  if (!o.extra.empty()) {
    for (const char* c : {"R", "G", "B"}) wanted.push_back({o.extra + "." + c, -2});
  }
  const size_t size = o.type == HALF ? 2 : 4;
  std::vector<Plane> planes;
  for (const auto& [name, source] : wanted) {
    Plane p{name, std::vector<char>(size * dw * dh), o.type};
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        const int ix = x + o.data.min.x, iy = y + o.data.min.y;
        float v = source == -1 ? 1.f : source == -2 ? 0.f
                  : source == 3 ? 0.2126f * value(ix, iy, 0) + 0.7152f * value(ix, iy, 1) + 0.0722f * value(ix, iy, 2)
                                : value(ix, iy, source);
        char* at = p.bytes.data() + size * (static_cast<size_t>(y) * dw + x);
        if (o.type == HALF) {
          half h(v);
          std::memcpy(at, &h, 2);
        } else if (o.type == FLOAT) {
          std::memcpy(at, &v, 4);
        } else {
          unsigned int u = static_cast<unsigned int>(std::max(0.f, v * 1000.f + 0.5f));
          std::memcpy(at, &u, 4);
        }
      }
    }
    planes.push_back(std::move(p));
  }

  std::vector<Header> headers;
  for (int k = 0; k < o.parts; ++k) {
    const bool colour = k == o.parts - 1;
    Header h(display, o.data);
    h.compression() = o.compression;
    if (o.decreasing) h.lineOrder() = DECREASING_Y;
    if (colour) {
      for (const Plane& p : planes) h.channels().insert(p.name, Channel(p.type));
      if (!o.envmap.empty()) addEnvmap(h, o.envmap == "cube" ? ENVMAP_CUBE : ENVMAP_LATLONG);
    } else {
      h.channels().insert("Z", Channel(FLOAT));
    }
    h.setName(colour ? "beauty" : "depth" + std::to_string(k));
    if (!o.tiles.empty()) {
      h.setTileDescription(TileDescription(o.tile, o.tile, o.tiles == "mip" ? MIPMAP_LEVELS : o.tiles == "rip" ? RIPMAP_LEVELS : ONE_LEVEL));
      h.setType(TILEDIMAGE);
    } else {
      h.setType(SCANLINEIMAGE);
    }
    headers.push_back(h);
  }
  MultiPartOutputFile file(out, headers.data(), o.parts);
  std::vector<float> depth(static_cast<size_t>(dw) * dh, 7.f);
  for (int k = 0; k < o.parts; ++k) {
    const bool colour = k == o.parts - 1;
    FrameBuffer frame;
    if (colour) {
      for (Plane& p : planes) {
        frame.insert(p.name, Slice::Make(p.type, p.bytes.data(), o.data.min, int64_t(dw), int64_t(dh), size, size * dw));
      }
    } else {
      frame.insert("Z", Slice::Make(FLOAT, depth.data(), o.data.min, int64_t(dw), int64_t(dh), size_t(4), 4 * static_cast<size_t>(dw)));
    }
    if (o.tiles.empty()) {
      OutputPart part(file, k);
      part.setFrameBuffer(frame);
      part.writePixels(dh);
    } else {
      TiledOutputPart part(file, k);
      part.setFrameBuffer(frame);
      // Every level: level (0, 0) holds the image; the smaller levels hold
      // a constant, so that reading any level but the first shows.
      std::vector<std::vector<char>> small;
      for (int ly = 0; ly < part.numYLevels(); ++ly) {
        for (int lx = 0; lx < part.numXLevels(); ++lx) {
          if (o.tiles == "one" && (lx || ly)) continue;
          if (o.tiles == "mip" && lx != ly) continue;
          if (lx || ly) {
            const Box2i lw = part.dataWindowForLevel(lx, ly);
            const int w = lw.max.x - lw.min.x + 1, hh = lw.max.y - lw.min.y + 1;
            FrameBuffer levelFrame;
            for (const Plane& p : planes) {
              small.emplace_back(size * w * hh, 0);
              if (o.type == HALF) {
                half third(1.f / 3);
                for (int t = 0; t < w * hh; ++t) std::memcpy(small.back().data() + 2 * t, &third, 2);
              }
              levelFrame.insert(p.name, Slice::Make(p.type, small.back().data(), lw.min, int64_t(w), int64_t(hh), size, size * w));
            }
            part.setFrameBuffer(levelFrame);
          } else {
            part.setFrameBuffer(frame);
          }
          part.writeTiles(0, part.numXTiles(lx) - 1, 0, part.numYTiles(ly) - 1, lx, ly);
        }
      }
    }
  }
  return 0;
}

int envmap(char** argv) {
  const std::string kind = argv[3];
  const int n = std::atoi(argv[4]);
  const bool cube = kind == "cube";
  const int width = cube ? n : 2 * n, height = cube ? 6 * n : n;
  const Box2i dw(V2i(0, 0), V2i(width - 1, height - 1));
  std::vector<Rgba> pixels(static_cast<size_t>(width) * height);
  auto put = [&](const V2f& at, V3f d) {
    const int x = static_cast<int>(at.x + 0.5f), y = static_cast<int>(at.y + 0.5f);
    d.normalize();
    pixels[static_cast<size_t>(y) * width + x] = Rgba(2 + d.x, 2 + d.y, 2 + d.z, 1);
  };
  if (cube) {
    for (int face = 0; face < 6; ++face) {
      for (int py = 0; py < n; ++py) {
        for (int px = 0; px < n; ++px) {
          const V2f inFace(px, py);
          put(CubeMap::pixelPosition(CubeMapFace(face), dw, inFace), CubeMap::direction(CubeMapFace(face), dw, inFace));
        }
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) put(V2f(x, y), LatLongMap::direction(dw, V2f(x, y)));
    }
  }
  Header header(dw, dw);
  header.compression() = ZIP_COMPRESSION;
  addEnvmap(header, cube ? ENVMAP_CUBE : ENVMAP_LATLONG);
  RgbaOutputFile file(argv[2], header, WRITE_RGBA);
  file.setFrameBuffer(pixels.data(), 1, width);
  file.writePixels(height);
  return 0;
}

int read(char** argv) {
  RgbaInputFile file(argv[2]);
  const Box2i display = file.displayWindow();
  const Box2i data = file.dataWindow();
  const int width = display.max.x - display.min.x + 1, height = display.max.y - display.min.y + 1;
  const int dw = data.max.x - data.min.x + 1, dh = data.max.y - data.min.y + 1;
  std::vector<Rgba> pixels(static_cast<size_t>(dw) * dh);
  file.setFrameBuffer(pixels.data() - data.min.x - static_cast<ptrdiff_t>(data.min.y) * dw, 1, dw);
  file.readPixels(data.min.y, data.max.y);
  std::vector<float> rgb(static_cast<size_t>(width) * height * 3, 0.f);
  for (int y = data.min.y; y <= data.max.y; ++y) {
    for (int x = data.min.x; x <= data.max.x; ++x) {
      const int ix = x - display.min.x, iy = y - display.min.y;
      if (ix < 0 || iy < 0 || ix >= width || iy >= height) continue;
      const Rgba& p = pixels[static_cast<size_t>(y - data.min.y) * dw + (x - data.min.x)];
      float* t = rgb.data() + 3 * (static_cast<size_t>(iy) * width + ix);
      t[0] = p.r;
      t[1] = p.g;
      t[2] = p.b;
    }
  }
  writeRaw(argv[3], rgb);
  std::printf("%d %d\n", width, height);
  return 0;
}

int time(char** argv) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  setGlobalThreadCount(count > 0 ? count : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const int repeats = std::atoi(argv[3]);
  for (int k = 0; k < repeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    InputFile file(argv[2]);
    const Box2i dw = file.header().dataWindow();
    const size_t w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    std::unique_ptr<float[]> rgb(new float[w * h * 3]);
    FrameBuffer frame;
    for (int c = 0; c < 3; ++c) {
      frame.insert(std::string(1, "RGB"[c]), Slice::Make(FLOAT, rgb.get() + c, dw, 12, 12 * w));
    }
    file.setFrameBuffer(frame);
    file.readPixels(dw.min.y, dw.max.y);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc >= 6) return write(argc, argv);
    if (command == "envmap" && argc == 5) return envmap(argv);
    if (command == "read" && argc == 4) return read(argv);
    if (command == "time" && argc == 4) return time(argv);
    std::fprintf(stderr, "usage: exr-tool write|envmap|read|time ... (see the top of exr-tool.cpp)\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exr-tool: %s\n", e.what());
    return 1;
  }
}
