// png_writer.cpp — a tiny PNG writer (stored deflate blocks) for keeping what a window showed.
#include "toolkit.h"

namespace tk {

void SavePng(const TBitmap&, const std::string& path) {
  throw std::runtime_error("cannot write " + path + ": not supported yet");
}

}  // namespace tk
