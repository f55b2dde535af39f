// bmp_builder.h — writes Windows bitmaps of every layout the reader takes, for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tk::test {

struct TBmpSpec {
  int width = 4;
  int height = 3;  // negative: rows stored from the top
  int bpp = 24;
  std::uint32_t headerSize = 40;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  std::uint32_t masks[3] = {0, 0, 0};  // for BI_BITFIELDS
};

inline void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline TBmpSpec Spec(int width, int height, int bpp) {
  TBmpSpec s;
  s.width = width;
  s.height = height;
  s.bpp = bpp;
  return s;
}

// `value(x, y)` (y from the top) is the palette index for paletted depths, else the packed
// pixel value as the file stores it (0xRRGGBB for 24 and plain 32 bits).
inline std::vector<std::uint8_t> MakeBmp(const TBmpSpec& s,
                                         const std::function<std::uint32_t(int, int)>& value) {
  const bool core = s.headerSize == 12;
  const int rows = s.height < 0 ? -s.height : s.height;
  const std::size_t stride = ((static_cast<std::size_t>(s.width) * s.bpp + 31) / 32) * 4;
  const bool extraMasks = s.compression == 3 && s.headerSize == 40;
  const std::size_t paletteBytes = s.palette.size() * (core ? 3 : 4);
  const std::uint32_t off =
      static_cast<std::uint32_t>(14 + s.headerSize + (extraMasks ? 12 : 0) + paletteBytes);

  std::vector<std::uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, static_cast<std::uint32_t>(off + stride * rows));
  Put32(b, 0);
  Put32(b, off);
  Put32(b, s.headerSize);
  if (core) {
    Put16(b, static_cast<std::uint32_t>(s.width));
    Put16(b, static_cast<std::uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(s.bpp));
  } else {
    Put32(b, static_cast<std::uint32_t>(s.width));
    Put32(b, static_cast<std::uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(s.bpp));
    Put32(b, s.compression);
    Put32(b, static_cast<std::uint32_t>(stride * rows));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, static_cast<std::uint32_t>(s.palette.size()));
    Put32(b, 0);
    std::size_t rest = s.headerSize - 40;
    if (s.compression == 3 && rest >= 12) {
      for (std::uint32_t m : s.masks) Put32(b, m);
      rest -= 12;
    }
    b.insert(b.end(), rest, 0);
    if (extraMasks) {
      for (std::uint32_t m : s.masks) Put32(b, m);
    }
  }
  for (std::uint32_t c : s.palette) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    if (!core) b.push_back(0);
  }
  for (int r = 0; r < rows; ++r) {
    const int y = s.height < 0 ? r : rows - 1 - r;
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = value(x, y);
      switch (s.bpp) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = static_cast<std::size_t>(x) * s.bpp;
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - s.bpp - bit % 8));
          break;
        }
        case 16:
          row[x * 2] = static_cast<std::uint8_t>(v);
          row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        case 24:
          row[x * 3] = static_cast<std::uint8_t>(v);
          row[x * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
        case 32:
          for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
          break;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// A run-length coded bitmap, 8 bits a pixel (BI_RLE8) or 4 (BI_RLE4), whose pixel data is
// `stream` as it stands.
inline std::vector<std::uint8_t> MakeRleBmp(int width, int height, int bpp,
                                            const std::vector<std::uint32_t>& palette,
                                            const std::vector<std::uint8_t>& stream) {
  const std::uint32_t off = static_cast<std::uint32_t>(14 + 40 + palette.size() * 4);
  const std::uint32_t pixels = static_cast<std::uint32_t>(stream.size());
  std::vector<std::uint8_t> b = {'B', 'M'};
  Put32(b, off + pixels);
  Put32(b, 0);
  Put32(b, off);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(bpp));
  Put32(b, bpp == 8 ? 1 : 2);
  Put32(b, pixels);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<std::uint32_t>(palette.size()));
  Put32(b, 0);
  for (std::uint32_t c : palette) Put32(b, c & 0xFFFFFF);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// A 24-bit picture of one colour.
inline std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint32_t rgb) {
  TBmpSpec s;
  s.width = width;
  s.height = height;
  return MakeBmp(s, [rgb](int, int) { return rgb; });
}

}  // namespace tk::test
