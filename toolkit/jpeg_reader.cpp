// jpeg_reader.cpp — JPEG pictures through libjpeg: the size at load time, the pixels on first use.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

// jpeglib.h expects size_t and FILE to be declared already.
#include <jpeglib.h>

#include "readers.h"

namespace tk::detail {
namespace {

// libjpeg's default error handling prints to stderr and ends the program; ours jumps back to
// the caller with the formatted message.  Warnings (corrupt data, a file that ends early) count
// as errors too: a half-decoded picture is no use to the game.
struct TErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

void InitErrors(TErrorManager& err, jpeg_decompress_struct& cinfo) {
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = ErrorExit;
  err.base.emit_message = EmitMessage;
  err.base.output_message = OutputMessage;
  err.message[0] = '\0';
}

// Reads the header, giving the size; with `pixels`, which must then hold width × height × 3
// bytes, also decodes the whole picture.  Only plain C data lives in this frame, so longjmp
// skips no destructor.  Returns false with `message` filled on failure.
bool Read(const std::uint8_t* data, std::size_t size, JDIMENSION& width, JDIMENSION& height,
          std::uint8_t* pixels, char* message) {
  jpeg_decompress_struct cinfo;
  TErrorManager err;
  InitErrors(err, cinfo);
  if (setjmp(err.jump)) {
    std::strcpy(message, err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!pixels) {
    width = cinfo.image_width;
    height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      cinfo.output_components != 3) {
    std::snprintf(message, JMSG_LENGTH_MAX, "unexpected decoded size or colour layout");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + static_cast<std::size_t>(cinfo.output_scanline) * width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The size from the frame header, found by walking the markers up to the first scan, as a
// decoder does; false where the walk finds anything but well-formed segments.  This spares the
// game libjpeg's whole set-up at load time, before the picture is ever shown; libjpeg then reads
// what this does not (the tables, the scan) when the pixels are first wanted, and a broken
// header that this walk does not follow is read by libjpeg at once, for its message.
bool ScanSize(const std::uint8_t* data, std::size_t size, JDIMENSION& width, JDIMENSION& height) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  bool found = false;
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return false;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill bytes before a marker
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return false;  // no segment here
    if (marker == 0xD9) return false;                                        // ended, no scan
    const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
    if (length < 2 || at + 2 + length > size) return false;
    if (marker == 0xDA) return found;  // the first scan: the header is complete
    // Every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (found || length < 8) return false;
      height = (JDIMENSION{data[at + 5]} << 8) | data[at + 6];
      width = (JDIMENSION{data[at + 7]} << 8) | data[at + 8];
      found = true;
    }
    at += 2 + length;
  }
  return false;
}

class TJpegGraphic : public TGraphic {
 public:
  TJpegGraphic(TPictureBytes bytes, std::string what, int width, int height)
      : bytes_(std::move(bytes)), what_(std::move(what)), width_(width), height_(height) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }

  const TBitmap& Bitmap() const override {
    if (bitmap_) return *bitmap_;
    if (!error_.empty()) throw EPictureError(error_);
    TBitmap bitmap(width_, height_);
    char message[JMSG_LENGTH_MAX] = {};
    auto width = static_cast<JDIMENSION>(width_), height = static_cast<JDIMENSION>(height_);
    if (!Read(bytes_.Bytes.data(), bytes_.Bytes.size(), width, height, bitmap.Row(0), message)) {
      error_ = what_ + ": " + message;
      throw EPictureError(error_);
    }
    bitmap_ = std::move(bitmap);
    // The compressed bytes are not needed any more.
    bytes_ = {};
    return *bitmap_;
  }

 private:
  mutable TPictureBytes bytes_;
  std::string what_;
  int width_;
  int height_;
  mutable std::optional<TBitmap> bitmap_;
  mutable std::string error_;
};

}  // namespace

std::shared_ptr<const TGraphic> ReadJpeg(const TPictureBytes& bytes, const std::string& what) {
  JDIMENSION width = 0, height = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const std::span<const std::uint8_t> b = bytes.Bytes;
  if (!ScanSize(b.data(), b.size(), width, height) &&
      !Read(b.data(), b.size(), width, height, nullptr, message)) {
    throw EPictureError(what + ": " + message);
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      std::int64_t{width} * height > kMaxPixels) {
    throw EPictureError(what + ": picture size " + std::to_string(width) + " x " +
                        std::to_string(height) + " is not supported");
  }
  // Bytes stored inside the program are read from where they are when first shown; a file's
  // are kept until then.
  return std::make_shared<TJpegGraphic>(bytes, what, static_cast<int>(width),
                                        static_cast<int>(height));
}

}  // namespace tk::detail
