// controls.cpp — image controls and picture holders.
#include "toolkit.h"

namespace tk {

TImage::TImage() = default;

TImage::TImage(TControlHost* parent, std::string name, TRect bounds)
    : parent_(parent), name_(std::move(name)), bounds_(bounds) {
  picture_.OnChange = [this] {
    if (parent_) parent_->Invalidate(*this);
  };
}

void TImage::Refresh() {
  if (parent_) parent_->PaintNow(*this);
}

}  // namespace tk
