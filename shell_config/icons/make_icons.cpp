// Draws the program's icon (a light ring with a quill-like stroke on a rounded blue square) as
// 32-bit PNGs of the sizes given on the command line, into one folder:
//   make_icons OUT_DIR 16 24 32 48 64 128 256    writes OUT_DIR/icon-16.png ...
// Shapes are distance fields sampled 4 x 4 times per pixel, so small sizes stay smooth.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

double box_distance(double x, double y, double half, double radius) {
  const double qx = std::abs(x) - half + radius;
  const double qy = std::abs(y) - half + radius;
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - dx * t, py - dy * t);
}

// The colour at a point of the square [-1, 1]^2 (y grows downwards).
Rgba shade(double x, double y) {
  if (box_distance(x, y, 0.94, 0.26) > 0) return {0, 0, 0, 0};
  const double t = (y + 1) / 2;  // top to bottom gradient
  Rgba colour{0.23 - 0.11 * t, 0.51 - 0.20 * t, 0.63 - 0.23 * t, 1};
  const double ring = std::abs(std::hypot(x + 0.06, y + 0.06) - 0.46) - 0.085;
  const double stroke = segment_distance(x, y, 0.14, 0.16, 0.62, 0.64) - 0.075;
  if (std::min(ring, stroke) < 0) colour = {0.97, 0.95, 0.90, 1};
  return colour;
}

std::vector<uint8_t> render(int size) {
  constexpr int kSamples = 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = ((px + (sx + 0.5) / kSamples) / size) * 2 - 1;
          const double y = ((py + (sy + 0.5) / kSamples) / size) * 2 - 1;
          const Rgba c = shade(x, y);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* out = &pixels[(static_cast<size_t>(py) * size + px) * 4];
      const double n = kSamples * kSamples;
      // Straight (not premultiplied) alpha, as PNG stores it.
      out[0] = a > 0 ? static_cast<uint8_t>(std::lround(255 * r / a)) : 0;
      out[1] = a > 0 ? static_cast<uint8_t>(std::lround(255 * g / a)) : 0;
      out[2] = a > 0 ? static_cast<uint8_t>(std::lround(255 * b / a)) : 0;
      out[3] = static_cast<uint8_t>(std::lround(255 * a / n));
    }
  }
  return pixels;
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

bool write_png(const std::string& path, int size, const std::vector<uint8_t>& pixels) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(&pixels[static_cast<size_t>(y) * size * 4]),
               static_cast<size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<uint32_t>(size));
  put_u32(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size > 1024) {
      std::fprintf(stderr, "bad size %s\n", argv[i]);
      return 2;
    }
    const std::string path = std::string(argv[1]) + "/icon-" + argv[i] + ".png";
    if (!write_png(path, size, render(size))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
