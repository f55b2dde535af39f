// fuzz_pictures.cpp — libFuzzer target: any bytes through the picture loading, BMP, JPEG or
// stored pixels, and through the readers of what a desktop publishes about its scale.
#include <cstddef>
#include <cstdint>
#include <span>

#include <optional>
#include <string_view>

#include "scale.h"
#include "toolkit.h"

namespace {

// XSETTINGS and the resource database come from other programs on the X server: whatever they
// hold gives no scale or one from 1 to the largest, and never a read past their end.
void DesktopSettings(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const std::optional<int> s :
       {tk::scale::FromXSettings(bytes), tk::scale::FromResources(text),
        tk::scale::FromFactorText(text)}) {
    if (s && (*s < 1 || *s > tk::scale::kMaxScale)) __builtin_trap();
  }
}

}  // namespace

// The first byte picks the format (bit 1 set: desktop settings; else bit 2: stored pixels, read
// in place; else bit 0: JPEG or BMP), the rest is the file.  Loading may refuse the bytes with
// EPictureError, as a broken file in Datamappe would be refused; anything else (a crash, a
// sanitizer report, another exception, a runaway allocation) is a bug.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 2) {
    DesktopSettings(std::span<const std::uint8_t>(data + 1, size - 1));
    return 0;
  }
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  tk::TPicture picture;
  try {
    if (data[0] & 4) {
      // Stored pixels are shown from where they are: here, the fuzzer's bytes, alive for the call.
      picture.LoadFromStored({file, "rgb", "fuzz input"});
    } else {
      picture.LoadFromMemory(file, (data[0] & 1) ? "jpg" : "bmp", "fuzz input");
    }
    // The JPEG reader decodes on first use: force it, and read the last pixel it wrote.
    const tk::TBitmap& bitmap = picture.Graphic()->Bitmap();
    if (bitmap.Width() != picture.Width() || bitmap.Height() != picture.Height()) __builtin_trap();
    if (bitmap.Width() > 0 && bitmap.Height() > 0) {
      volatile std::uint32_t last = bitmap.Pixel(bitmap.Width() - 1, bitmap.Height() - 1);
      (void)last;
    }
  } catch (const tk::EPictureError&) {
  }
  return 0;
}
