// bmp_reader.cpp — reads Windows bitmaps: every size and offset is checked against the file first.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "readers.h"

namespace tk::detail {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;

using TPalette = std::vector<std::array<std::uint8_t, 3>>;

class TBmpParser {
 public:
  TBmpParser(std::span<const std::uint8_t> bytes, const std::string& what)
      : b_(bytes), what_(what) {}

  TBitmap Parse();

 private:
  TBitmap DecodeRle(std::size_t at, int width, int height, int bpp, const TPalette& palette) const;
  [[noreturn]] void Fail(const std::string& reason) const {
    throw EPictureError(what_ + ": " + reason);
  }
  std::uint16_t U16(std::size_t at) const { return std::uint16_t(b_[at] | (b_[at + 1] << 8)); }
  std::uint32_t U32(std::size_t at) const {
    return std::uint32_t(b_[at]) | (std::uint32_t(b_[at + 1]) << 8) |
           (std::uint32_t(b_[at + 2]) << 16) | (std::uint32_t(b_[at + 3]) << 24);
  }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }

  std::span<const std::uint8_t> b_;
  const std::string& what_;
};

// One colour channel taken out of a packed pixel by its mask and widened to 8 bits.
struct TChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit TChannel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t Get(std::uint32_t pixel) const {
    if (max == 0) return 0;
    std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

TBitmap TBmpParser::Parse() {
  const std::size_t size = b_.size();
  if (size < 2 || b_[0] != 'B' || b_[1] != 'M') Fail("not a BMP file (no \"BM\" signature)");
  if (size < 14 + 4) Fail("file header cut short");
  const std::uint32_t offBits = U32(10);
  const std::uint32_t headerSize = U32(14);

  std::int64_t width = 0, height = 0;
  int bpp = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colorsUsed = 0;
  bool core = false;
  switch (headerSize) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      break;
    default:
      Fail("unsupported bitmap header size " + std::to_string(headerSize));
  }
  if (size < 14 + std::size_t{headerSize}) Fail("bitmap header cut short");
  int planes = 0;
  if (headerSize == 12) {
    core = true;
    width = U16(18);
    height = U16(20);
    planes = U16(22);
    bpp = U16(24);
  } else {
    width = I32(18);
    height = I32(22);
    planes = U16(26);
    bpp = U16(28);
    compression = U32(30);
    colorsUsed = U32(46);
  }
  if (planes != 1) Fail("bad plane count " + std::to_string(planes));
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) {
    Fail("bad picture size " + std::to_string(width) + " x " + std::to_string(height));
  }
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    Fail("picture size " + std::to_string(width) + " x " + std::to_string(height) +
         " is too large");
  }
  if (topDown && core) Fail("bad picture height");

  switch (bpp) {
    case 4:
    case 8:
      // Run-length coding has one form for each of the two depths.
      if (compression != kBiRgb && compression != (bpp == 8 ? kBiRle8 : kBiRle4)) {
        Fail("unsupported compression " + std::to_string(compression));
      }
      break;
    case 1:
    case 24:
      if (compression != kBiRgb) Fail("unsupported compression " + std::to_string(compression));
      break;
    case 16:
    case 32:
      if (compression != kBiRgb && compression != kBiBitfields) {
        Fail("unsupported compression " + std::to_string(compression));
      }
      break;
    default:
      Fail("unsupported bit depth " + std::to_string(bpp));
  }

  // Masks for 16 and 32 bits per pixel.
  std::uint32_t masks[3] = {0, 0, 0};
  std::size_t afterHeader = 14 + std::size_t{headerSize};
  if (compression == kBiBitfields) {
    std::size_t at = 14 + 40;
    if (headerSize == 40) {
      if (size < afterHeader + 12) Fail("colour masks cut short");
      afterHeader += 12;
    }
    masks[0] = U32(at);
    masks[1] = U32(at + 4);
    masks[2] = U32(at + 8);
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }

  // Palette for the paletted depths.
  TPalette palette;
  if (bpp <= 8) {
    const std::uint32_t most = 1u << bpp;
    std::uint32_t count = colorsUsed == 0 ? most : colorsUsed;
    if (count > most) Fail("bad colour count " + std::to_string(colorsUsed));
    const std::size_t entry = core ? 3 : 4;
    if (std::uint64_t{afterHeader} + std::uint64_t{count} * entry > size) {
      Fail("colour table cut short");
    }
    palette.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* p = b_.data() + afterHeader + i * entry;
      palette[i] = {p[2], p[1], p[0]};
    }
  }

  if (compression == kBiRle8 || compression == kBiRle4) {
    // Runs are coded from the bottom line up; a top-down bitmap cannot be compressed.
    if (topDown) Fail("bad picture height for a compressed bitmap");
    if (offBits < afterHeader) Fail("pixel data offset points into the header");
    if (offBits > size) Fail("pixel data offset beyond the end of the file");
    return DecodeRle(offBits, static_cast<int>(width), static_cast<int>(height), bpp, palette);
  }

  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(height);
  if (offBits < afterHeader) Fail("pixel data offset points into the header");
  if (offBits > size) Fail("pixel data offset beyond the end of the file");
  if (std::uint64_t{offBits} + pixelBytes > size) Fail("pixel data cut short");

  const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
  TBitmap bitmap(static_cast<int>(width), static_cast<int>(height));
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* src = b_.data() + offBits + static_cast<std::size_t>(row * stride);
    const int y = static_cast<int>(topDown ? row : height - 1 - row);
    std::uint8_t* dst = bitmap.Row(y);
    if (bpp == 24) {
      // Every bitmap the game ships: a plain swap of blue and red, without the per-pixel switch.
      for (const std::uint8_t* end = src + width * 3; src != end; src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      continue;
    }
    for (std::int64_t x = 0; x < width; ++x, dst += 3) {
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const std::uint64_t bit = static_cast<std::uint64_t>(x) * bpp;
          const int shift = 8 - bpp - static_cast<int>(bit % 8);
          const std::uint32_t index = (src[bit / 8] >> shift) & ((1u << bpp) - 1);
          if (index >= palette.size())
            Fail("colour index " + std::to_string(index) + " is outside the colour table");
          dst[0] = palette[index][0];
          dst[1] = palette[index][1];
          dst[2] = palette[index][2];
          break;
        }
        case 16: {
          const std::uint32_t v = std::uint32_t(src[x * 2]) | (std::uint32_t(src[x * 2 + 1]) << 8);
          dst[0] = red.Get(v);
          dst[1] = green.Get(v);
          dst[2] = blue.Get(v);
          break;
        }
        case 24:
          dst[0] = src[x * 3 + 2];
          dst[1] = src[x * 3 + 1];
          dst[2] = src[x * 3];
          break;
        case 32: {
          const std::uint8_t* p = src + x * 4;
          const std::uint32_t v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                  (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
          dst[0] = red.Get(v);
          dst[1] = green.Get(v);
          dst[2] = blue.Get(v);
          break;
        }
      }
    }
  }
  return bitmap;
}

// Run-length coded indices, 8 or 4 bits each, from the bottom line up.  A pair of bytes is a
// count and what to repeat (at 4 bits, two indices taken in turn), or after a 0 an escape: 0 ends
// the line, 1 the picture, 2 moves right and up by the next two bytes, and 3 or more gives that
// many indices as they are, padded to a whole 16-bit word.  Pixels the runs skip keep the first
// colour.  Every step is checked against the line, the picture and the bytes left, and a stream
// without its end-of-picture mark is cut short.
TBitmap TBmpParser::DecodeRle(std::size_t at, int width, int height, int bpp,
                              const TPalette& palette) const {
  TBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* dst = bitmap.Row(y);
    for (int x = 0; x < width; ++x, dst += 3) std::copy(palette[0].begin(), palette[0].end(), dst);
  }
  const std::size_t end = b_.size();
  int x = 0, y = 0;  // y counts lines from the bottom
  auto put = [&](std::uint32_t index) {
    if (index >= palette.size())
      Fail("colour index " + std::to_string(index) + " is outside the colour table");
    std::uint8_t* dst = bitmap.Row(height - 1 - y) + std::size_t(x) * 3;
    std::copy(palette[index].begin(), palette[index].end(), dst);
    ++x;
  };
  // Room on the current line for `count` more pixels.
  auto room = [&](std::size_t count) {
    if (y >= height) Fail("pixels past the end of the picture");
    if (count > std::size_t(width - x)) Fail("a run past the end of a line");
  };
  while (true) {
    if (end - at < 2) Fail("pixel data cut short");
    const std::uint8_t count = b_[at], value = b_[at + 1];
    at += 2;
    if (count > 0) {
      room(count);
      for (int k = 0; k < count; ++k) put(bpp == 8 ? value : (k % 2 ? value & 0xF : value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      if (y >= height) Fail("pixels past the end of the picture");
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // delta
      if (end - at < 2) Fail("pixel data cut short");
      const int dx = b_[at], dy = b_[at + 1];
      at += 2;
      if (x + dx > width || y + dy >= height) Fail("a move outside the picture");
      x += dx;
      y += dy;
    } else {  // absolute: `value` indices as they are
      const std::size_t bytes = bpp == 8 ? value : (value + 1u) / 2;
      const std::size_t padded = bytes + bytes % 2;
      room(value);
      if (end - at < padded) Fail("pixel data cut short");
      for (int k = 0; k < value; ++k) {
        put(bpp == 8 ? b_[at + k] : (k % 2 ? b_[at + k / 2] & 0xF : b_[at + k / 2] >> 4));
      }
      at += padded;
    }
  }
  return bitmap;
}

}  // namespace

std::shared_ptr<const TGraphic> ReadBmp(const TPictureBytes& bytes, const std::string& what) {
  return std::make_shared<TDecodedGraphic>(TBmpParser(bytes.Bytes, what).Parse());
}

}  // namespace tk::detail
