// readers.h — the picture formats the toolkit reads itself, and the PNG writer tests use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit.h"

namespace tk::detail {

// Windows bitmaps, decoded at once.
std::shared_ptr<const TGraphic> ReadBmp(std::vector<std::uint8_t> bytes, const std::string& what);

// JPEG: the size now, the pixels on first use.
std::shared_ptr<const TGraphic> ReadJpeg(std::vector<std::uint8_t> bytes, const std::string& what);

// A graphic that already has its pixels.
class TDecodedGraphic : public TGraphic {
 public:
  explicit TDecodedGraphic(TBitmap bitmap) : bitmap_(std::move(bitmap)) {}
  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }
  const TBitmap& Bitmap() const override { return bitmap_; }

 private:
  TBitmap bitmap_;
};

}  // namespace tk::detail
