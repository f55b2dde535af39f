// jpeg_reader.cpp — JPEG pictures through libjpeg: the size at load time, the pixels on first use.
#include "readers.h"

namespace tk::detail {

std::shared_ptr<const TGraphic> ReadJpeg(std::vector<std::uint8_t>, const std::string& what) {
  throw EPictureError(what + ": JPEG pictures are not supported yet");
}

}  // namespace tk::detail
