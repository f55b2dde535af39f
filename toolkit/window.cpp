// window.cpp — a form's SDL window: creation from the layout, painting, placement.
#include "window.h"

namespace tk {

TForm::Impl::Impl(TForm& f, const TFormLayout& layout)
    : form(f),
      name(layout.Name ? layout.Name : ""),
      caption(layout.Caption ? layout.Caption : ""),
      borderStyle(layout.BorderStyle),
      position(layout.Position),
      stayOnTop(layout.StayOnTop),
      clientWidth(layout.ClientWidth),
      clientHeight(layout.ClientHeight) {
  if (layout.AutoSize) {
    int w = 0, h = 0;
    for (const auto& c : form.Controls()) {
      w = std::max(w, c->BoundsRect().Right());
      h = std::max(h, c->BoundsRect().Bottom());
    }
    clientWidth = w;
    clientHeight = h;
  }
}

TForm::Impl::~Impl() = default;

void TForm::Impl::Show() {
  visible = true;
}
void TForm::Impl::Hide() {
  visible = false;
}
void TForm::Impl::SetFocus() {}
TRect TForm::Impl::OuterRect() const {
  return {0, 0, clientWidth, clientHeight};
}
void TForm::Impl::SetOuterPosition(int, int) {}
void TForm::Impl::PaintNow(TImage&) {}
void TForm::Impl::Invalidate(const TRect& rect) {
  invalid.push_back(rect);
}
void TForm::Impl::PaintPending() {
  invalid.clear();
}
void TForm::Impl::InvalidateAll() {
  invalidAll = true;
}
TBitmap TForm::Impl::Snapshot() const {
  return TBitmap(clientWidth, clientHeight);
}
std::uint32_t TForm::Impl::WindowId() const {
  return 0;
}
void TForm::Impl::SetIcon(const TPicture&) {}

}  // namespace tk
