// window.cpp — a form's core: its size from the layout, composition, invalidation, placement.
#include "window.h"

#include "pixels.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace tk {
namespace {

// The plain ground of a form where no picture lies.
constexpr std::uint8_t kGround[3] = {0xF0, 0xF0, 0xF0};

// The extent of the controls, for a form that takes its size from them.
backend::TWindowSpec SpecOf(const TForm& form, const TFormLayout& layout) {
  backend::TWindowSpec spec;
  spec.Name = layout.Name ? layout.Name : "";
  spec.Caption = layout.Caption ? layout.Caption : "";
  spec.BorderStyle = layout.BorderStyle;
  spec.StayOnTop = layout.StayOnTop;
  spec.Centred = layout.Position != TPosition::poDesigned;
  int w = layout.ClientWidth, h = layout.ClientHeight;
  if (layout.AutoSize) {
    w = h = 0;
    for (const auto& c : form.Controls()) {
      w = std::max(w, c->BoundsRect().Right());
      h = std::max(h, c->BoundsRect().Bottom());
    }
  }
  spec.ClientWidth = std::max(w, 1);
  spec.ClientHeight = std::max(h, 1);
  spec.Commands = &form.Commands();
  spec.Keys = layout.Keys ? layout.Keys : "";
  return spec;
}

}  // namespace

const TBitmap* detail::Decoded(const TPicture& picture) {
  // A picture that could not be decoded is reported once, not at every paint.
  static std::set<const TGraphic*> reported;
  try {
    return &picture.Graphic()->Bitmap();
  } catch (const EPictureError& e) {
    if (reported.insert(picture.Graphic()).second) ShowMessage(e.what());
    return nullptr;
  }
}

TPicture& detail::ProgramIcon() {
  static TPicture icon;
  return icon;
}

TForm::Impl::Impl(TForm& f, const TFormLayout& layout)
    : form(f),
      name(layout.Name ? layout.Name : ""),
      caption(layout.Caption ? layout.Caption : ""),
      position(layout.Position),
      composed_(0, 0) {
  const backend::TWindowSpec spec = SpecOf(form, layout);
  clientWidth = spec.ClientWidth;
  clientHeight = spec.ClientHeight;
  window = backend::Platform().MakeWindow(spec);
  SetIcon(detail::ProgramIcon());
  for (std::size_t i = 0; i < form.Controls().size(); ++i) {
    const TImage& control = *form.Controls()[i];
    if (control.Role() != TControlRole::crNone || !control.Text().empty()) {
      window->ControlText(static_cast<int>(i), control);
    }
  }
}

TForm::Impl::~Impl() {
  detail::FormGone(form);
}

void TForm::Impl::Show() {
  if (visible) return;
  const bool first = !shownBefore;
  shownBefore = true;
  // The picture is composed from the first showing on: a form that is never shown (the pay
  // table of a player who never asks for it) holds no pixels of its own.
  if (first) composed_ = TBitmap(clientWidth, clientHeight);
  InvalidateAll();
  // Where a hidden window can be placed, it is placed (and painted) before it is shown.
  const bool placeFirst = window->PlacesWhileHidden();
  if (placeFirst) ActivateAndPlace(first);
  if (!window->Show()) {
    detail::WindowRefused();
    throw std::runtime_error("showing the window \"" + caption +
                             "\" failed: the desktop did not show it");
  }
  visible = true;
  // Elsewhere the window is placed by the frame it has once shown.
  if (!placeFirst) ActivateAndPlace(first);
  PaintPending();
}

void TForm::Impl::ActivateAndPlace(bool first) {
  // A shown form becomes the active one at once, as the game expects of Show.  What its
  // activation merely marks (the game's roll button) is painted too, so that it goes out with
  // the rest of the first picture.
  placedByForm = false;
  detail::FormActivated(form);
  PaintPending();
  // A form that its activation placed stays where it put itself.
  if (first && position != TPosition::poDesigned && !placedByForm) Centre();
}

void TForm::Impl::Centre() {
  const TRect screen = window->Screen();
  if (!visible && window->CentreBeforeShown(screen)) return;
  const TRect outer = window->OuterRect();
  const int left = screen.Left + (screen.Width - outer.Width) / 2;
  const int top = screen.Top + (screen.Height - outer.Height) / 2;
  // A needless move is left out: a window manager may be slow to make it.
  if (left != outer.Left || top != outer.Top) window->MoveOuter(left, top);
}

void TForm::Impl::Hide() {
  if (!visible) return;
  window->Hide();
  visible = false;
  detail::FormHidden(form);
}

void TForm::Impl::HiddenByPlatform() {
  if (!visible) return;
  visible = false;
  detail::FormHidden(form);
  // Nobody can type into it now; its next showing makes it the active one again, and places it.
  detail::FormGone(form);
}

void TForm::Impl::ShownByPlatform() {
  InvalidateAll();
  if (visible || !shownBefore) return;
  visible = true;
}

void TForm::Impl::SetFocus() {
  if (!visible) return;
  window->Raise();
  detail::FormActivated(form);
}

TRect TForm::Impl::OuterRect() const {
  return window->OuterRect();
}

void TForm::Impl::SetOuterPosition(int left, int top) {
  placedByForm = true;
  window->MoveOuter(left, top);
}

void TForm::Impl::Compose(const TRect& area, const TImage* top) {
  using pixels::Intersect;
  const TRect rect = Intersect(area, {0, 0, clientWidth, clientHeight});
  if (rect.Width == 0) return;
  for (int y = rect.Top; y < rect.Bottom(); ++y) {
    std::uint8_t* d = composed_.Row(y) + std::size_t(rect.Left) * 3;
    for (int x = rect.Left; x < rect.Right(); ++x, d += 3) std::memcpy(d, kGround, 3);
  }
  for (const auto& control : form.Controls()) {
    const TPicture& picture = *control->Picture();
    if (!picture.Empty()) {
      const TRect& b = control->BoundsRect();
      const TRect shown =
          Intersect(Intersect(rect, b), {b.Left, b.Top, picture.Width(), picture.Height()});
      const TBitmap* bitmap = shown.Width > 0 ? detail::Decoded(picture) : nullptr;
      if (bitmap) {
        // The decoded picture may be smaller than the size it was loaded with.
        const TRect within = Intersect(shown, {b.Left, b.Top, bitmap->Width(), bitmap->Height()});
        for (int y = within.Top; y < within.Bottom(); ++y) {
          std::memcpy(composed_.Row(y) + std::size_t(within.Left) * 3,
                      bitmap->Row(y - b.Top) + std::size_t(within.Left - b.Left) * 3,
                      std::size_t(within.Width) * 3);
        }
      }
    }
    if (control.get() == top) break;
  }
}

void TForm::Impl::PaintNow(TImage& control) {
  // A form never shown has no picture yet: its first showing paints all of it.
  if (!shownBefore) return;
  const TRect r = pixels::Intersect(control.BoundsRect(), {0, 0, clientWidth, clientHeight});
  if (r.Width == 0) return;
  Compose(r, &control);
  window->Present(composed_, r);
}

void TForm::Impl::Invalidate(const TRect& rect) {
  // A roll assigns to the same few controls hundreds of times: each rectangle waits once.
  if (invalidAll || std::find(invalid.begin(), invalid.end(), rect) != invalid.end()) return;
  invalid.push_back(rect);
}

void TForm::Impl::InvalidateAll() {
  invalidAll = true;
  invalid.clear();
}

void TForm::Impl::PaintPending() {
  // A form never shown costs nothing: no picture is composed for it, no window made.
  if (!shownBefore) return;
  if (invalidAll) {
    invalid = {{0, 0, clientWidth, clientHeight}};
    invalidAll = false;
  }
  std::vector<TRect> rects;
  rects.swap(invalid);
  for (const TRect& r : rects) {
    const TRect c = pixels::Intersect(r, {0, 0, clientWidth, clientHeight});
    if (c.Width == 0) continue;
    Compose(c, nullptr);
    window->Present(composed_, c);
  }
}

TBitmap TForm::Impl::Snapshot() const {
  TBitmap shown = window->Shown();
  if (shown.Width() > 0) return shown;
  const int s = window->Scale();
  // A form never shown has composed nothing yet: its window would show black.
  if (!shownBefore) return TBitmap(clientWidth * s, clientHeight * s);
  // What the window shows: every composed pixel an s × s block.
  return pixels::Enlarged(composed_, s);
}

void TForm::Impl::SetIcon(const TPicture& icon) {
  if (icon.Empty()) return;
  const TBitmap* bitmap = detail::Decoded(icon);
  if (bitmap && bitmap->Width() > 0) window->SetIcon(*bitmap);
}

}  // namespace tk
