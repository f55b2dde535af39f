// pictures.cpp — bitmaps, pictures and the registry that picks a reader by file extension.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "backend.h"
#include "readers.h"
#include "toolkit.h"

namespace tk {

// Holds pixels as three bytes each, picks a reader by file extension, and loads pictures from
// files, memory or data stored in the program. A load finds its reader first, hands it the bytes
// with an owner that keeps them alive, stores the resulting graphic and then calls OnChange. A
// load that throws leaves the previous graphic in place. A bitmap either owns its pixels or looks
// at memory held elsewhere; negative sides count as zero.
TBitmap::TBitmap(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_ * 3) {}

// Borrows the pixels without copying, so they must outlive the bitmap and hold width × height × 3
// bytes.
TBitmap TBitmap::Over(int width, int height, const std::uint8_t* pixels) {
  TBitmap bitmap(0, 0);
  bitmap.width_ = std::max(width, 0);
  bitmap.height_ = std::max(height, 0);
  bitmap.over_ = pixels;
  return bitmap;
}

// Turns a borrowed bitmap into one with its own copy. Needs over_ to be set, and clears it only
// after copying from it.
void TBitmap::Own() {
  pixels_.assign(over_, over_ + static_cast<std::size_t>(width_) * height_ * 3);
  over_ = nullptr;
}

std::uint32_t TBitmap::Pixel(int x, int y) const {
  const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 3;
  // The first byte goes highest: bytes 0x12, 0x34, 0x56 give 0x123456.
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

namespace {

std::map<std::string, TGraphicReader>& Registry() {
  // Built on first call, so a format can be registered even during static initialisation. Keys are
  // lower case without the dot.
  static std::map<std::string, TGraphicReader> registry = {
      {"bmp", detail::ReadBmp},
      {"jpg", detail::ReadJpeg},
      {"jpeg", detail::ReadJpeg},
      {"rgb", detail::ReadStoredPixels},
  };
  return registry;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension of the last path component, without the dot; empty when there is none.
std::string ExtensionOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "art.v2/reel" has no extension, while
  // "art/Reel.BMP" gives "bmp".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(std::string_view(path).substr(dot + 1));
}

[[noreturn]] void Fail(const std::string& what, const std::string& reason) {
  throw EPictureError(what + ": " + reason);
}

const TGraphicReader& ReaderFor(const std::string& ext, const std::string& what) {
  auto& registry = Registry();
  auto it = registry.find(Lower(ext));
  if (it == registry.end()) {
    Fail(what, ext.empty() ? std::string("no file extension to tell the picture format")
                           : "unknown picture format \"." + ext + "\"");
  }
  // The reference stays good when other formats are added, because map entries do not move.
  return it->second;
}

}  // namespace

namespace detail {

std::shared_ptr<const TGraphic> ReadStoredPixels(const TPictureBytes& bytes,
                                                 const std::string& what) {
  const std::span<const std::uint8_t> b = bytes.Bytes;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
           (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
  };
  // The layout is width and height as 32-bit little-endian numbers, then the pixels. A 2 x 1
  // picture takes 8 + 6 = 14 bytes.
  if (b.size() < 8) Fail(what, "stored pixels without their size");
  const std::int64_t width = u32(0), height = u32(4);
  // The sides are checked before they are multiplied, in 64 bits. The length must match exactly,
  // so surplus bytes are refused as well as missing ones.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels ||
      b.size() - 8 != static_cast<std::uint64_t>(width * height * 3)) {
    Fail(what, "stored pixels do not match their size " + std::to_string(width) + " x " +
                   std::to_string(height));
  }
  // The bitmap points into the given bytes, so their owner is passed along with it.
  return std::make_shared<TDecodedGraphic>(
      TBitmap::Over(static_cast<int>(width), static_cast<int>(height), b.data() + 8), bytes.Keep);
}

}  // namespace detail

void TPicture::LoadFromFile(const std::string& path) {
  const TGraphicReader& reader = ReaderFor(ExtensionOf(path), path);
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!backend::Platform().ReadFile(path, bytes, reason)) Fail(path, reason);
  if (bytes.empty()) Fail(path, "empty file");
  // Shared ownership lets a reader put off decoding, as the JPEG one does, after this function has
  // returned.
  auto kept = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  graphic_ = reader({*kept, kept}, path);
  Changed();
}

void TPicture::LoadFromMemory(std::span<const std::uint8_t> bytes, std::string_view ext,
                              const std::string& what) {
  const TGraphicReader& reader = ReaderFor(std::string(ext), what);
  if (bytes.empty()) Fail(what, "empty file");
  // Copies the bytes, so the caller may release its own once this returns.
  auto kept = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  graphic_ = reader({*kept, kept}, what);
  Changed();
}

void TPicture::LoadFromStored(const TStoredPicture& stored) {
  const TGraphicReader& reader = ReaderFor(stored.Ext, stored.Name);
  if (stored.Bytes.empty()) Fail(stored.Name, "empty file");
  // No copy and no owner: the stored bytes must outlive any graphic made from them.
  graphic_ = reader({stored.Bytes, nullptr}, stored.Name);
  Changed();
}

void TPicture::Assign(const TPicture& source) {
  // Both pictures share one graphic; no pixels are copied.
  graphic_ = source.graphic_;
  Changed();
}

void TPicture::Clear() {
  graphic_.reset();
  Changed();
}

void TPicture::Changed() {
  if (OnChange) OnChange();
}

void TPicture::RegisterFileFormat(std::string ext, TGraphicReader reader) {
  // Replaces the reader of an extension already known; pictures loaded before keep their graphic.
  Registry()[Lower(ext)] = std::move(reader);
}

// The whole file from the disk.  Unbuffered, so that the bytes go straight into the vector: a
// picture of ordinary size takes one read, with no copy through a buffer of ours or of the C
// library's.
bool backend::TPlatform::ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                                  std::string& reason) {
  std::error_code ec;
  // The error code form does not throw; a missing path falls through to fopen, which supplies the
  // reason.
  if (std::filesystem::is_directory(path, ec)) {
    reason = "is a folder";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = std::strerror(errno);
    return false;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  bytes.assign(16384, 0);
  std::size_t size = 0;
  for (;;) {
    size += std::fread(bytes.data() + size, 1, bytes.size() - size, f);
    // A short read means the end or an error; a full buffer doubles and reads on. A 20000-byte
    // file fills 16384, grows to 32768, then reads the other 3616 and stops.
    if (size < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bool failed = std::ferror(f) != 0;
  // Saved now because fclose may overwrite errno.
  int error = errno;
  std::fclose(f);
  if (failed) {
    reason = error == EISDIR ? "is a folder" : std::strerror(error);
    return false;
  }
  // Drops the unused tail. An empty file succeeds with no bytes, and LoadFromFile rejects it.
  bytes.resize(size);
  return true;
}

}  // namespace tk
