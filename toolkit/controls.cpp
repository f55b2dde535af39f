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

void TImage::SetText(std::string text) {
  // A roll gives the same words to a reel at every stop it passes: only a change is told.
  if (text == text_) return;
  text_ = std::move(text);
  if (parent_) parent_->TextChanged(*this);
}

}  // namespace tk
