// readers.h — the picture formats the toolkit reads itself, and the PNG writer tests use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit.h"

namespace tk::detail {

// The largest picture every reader takes: large enough for any picture a game would carry,
// small enough that a lying header cannot make us allocate gigabytes.
inline constexpr std::int64_t kMaxSide = 32768;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;

// Windows bitmaps, decoded at once.
std::shared_ptr<const TGraphic> ReadBmp(const TPictureBytes& bytes, const std::string& what);

// JPEG: the size now, the pixels on first use.
std::shared_ptr<const TGraphic> ReadJpeg(const TPictureBytes& bytes, const std::string& what);

// A bitmap stored decoded ("rgb", see TStoredPicture): shown from its bytes, not copied.
std::shared_ptr<const TGraphic> ReadStoredPixels(const TPictureBytes& bytes,
                                                 const std::string& what);

// A graphic that already has its pixels; `keep` holds what they are read from, if anything.
class TDecodedGraphic : public TGraphic {
 public:
  explicit TDecodedGraphic(TBitmap bitmap, std::shared_ptr<const void> keep = nullptr)
      : bitmap_(std::move(bitmap)), keep_(std::move(keep)) {}
  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }
  const TBitmap& Bitmap() const override { return bitmap_; }

 private:
  TBitmap bitmap_;
  std::shared_ptr<const void> keep_;
};

}  // namespace tk::detail
