// pixels.h — small rules on rectangles and pixels that the core and every back end share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "toolkit.h"

namespace tk::pixels {

// The part of two rectangles that both cover; of zero width and height when none.
inline TRect Intersect(const TRect& a, const TRect& b) {
  const int left = std::max(a.Left, b.Left), top = std::max(a.Top, b.Top);
  const int right = std::min(a.Right(), b.Right()), bottom = std::min(a.Bottom(), b.Bottom());
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

// The smallest rectangle that covers both.
inline TRect Union(const TRect& a, const TRect& b) {
  const int left = std::min(a.Left, b.Left), top = std::min(a.Top, b.Top);
  const int right = std::max(a.Right(), b.Right()), bottom = std::max(a.Bottom(), b.Bottom());
  return {left, top, right - left, bottom - top};
}

// `from` with every pixel an s × s block.
inline TBitmap Enlarged(const TBitmap& from, int s) {
  TBitmap to(from.Width() * s, from.Height() * s);
  for (int y = 0; y < to.Height(); ++y) {
    const std::uint8_t* src = from.Row(y / s);
    std::uint8_t* d = to.Row(y);
    for (int x = 0; x < to.Width(); ++x, d += 3) {
      std::memcpy(d, src + std::ptrdiff_t{x / s} * 3, 3);
    }
  }
  return to;
}

}  // namespace tk::pixels
