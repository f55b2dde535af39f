// window_web.cpp — a form's canvas in the page: creation from the layout, painting, placement.
#include <algorithm>
#include <cstring>
#include <set>

#include "page.h"
#include "window.h"

namespace tk {
namespace {

// The plain ground of a form where no picture lies.
constexpr std::uint8_t kGround[3] = {0xF0, 0xF0, 0xF0};

TRect Intersect(const TRect& a, const TRect& b) {
  const int left = std::max(a.Left, b.Left), top = std::max(a.Top, b.Top);
  const int right = std::min(a.Right(), b.Right()), bottom = std::min(a.Bottom(), b.Bottom());
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

// A picture that could not be decoded is reported once, not at every paint.
const TBitmap* Decoded(const TPicture& picture) {
  static std::set<const TGraphic*> reported;
  try {
    return &picture.Graphic()->Bitmap();
  } catch (const EPictureError& e) {
    if (reported.insert(picture.Graphic()).second) ShowMessage(e.what());
    return nullptr;
  }
}

int nextId = 0;

// The page's buttons for the form's toggles show whether each is on.
void ShowCommandsOn(const TForm& form, int id) {
  for (const TKeyCommand& c : form.Commands()) {
    if (c.Toggle) valmoro_form_command_on(id, c.Key, form.CommandOn(c.Key) ? 1 : 0);
  }
}

}  // namespace

TForm::Impl::Impl(TForm& f, const TFormLayout& layout)
    : form(f),
      id(nextId++),
      name(layout.Name ? layout.Name : ""),
      caption(layout.Caption ? layout.Caption : ""),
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
  clientWidth = std::max(clientWidth, 1);
  clientHeight = std::max(clientHeight, 1);
  rgba_.assign(static_cast<std::size_t>(clientWidth) * clientHeight * 4, 0xFF);
  valmoro_form_create(id, name.c_str(), clientWidth, clientHeight, stayOnTop ? 1 : 0);
  for (const TKeyCommand& c : layout.Commands) valmoro_form_command(id, c.Key, c.Label, c.Toggle);
}

TForm::Impl::~Impl() {
  detail::FormGone(form);
  valmoro_form_destroy(id);
}

void TForm::Impl::Place() {
  valmoro_form_move(id, left, top);
}

void TForm::Impl::Show() {
  if (visible) return;
  const bool first = !shownBefore;
  shownBefore = true;
  placedByForm = false;
  visible = true;
  InvalidateAll();
  // Activation may place the form (the pay table puts itself beside the machine) and marks what
  // it paints; the canvas shows once it is in place and painted.
  detail::FormActivated(form);
  if (first && position != TPosition::poDesigned && !placedByForm && Application &&
      Application->MainForm() != &form) {
    // Centred on the main form, which stands in the middle of the page.
    const TForm* main = Application->MainForm();
    left = (main->ClientWidth() - clientWidth) / 2;
    top = (main->ClientHeight() - clientHeight) / 2;
  }
  Place();
  PaintPending();
  valmoro_form_show(id, 1);
}

void TForm::Impl::Hide() {
  if (!visible) return;
  valmoro_form_show(id, 0);
  visible = false;
  detail::FormHidden(form);
}

void TForm::Impl::SetFocus() {
  if (!visible) return;
  detail::FormActivated(form);
}

TRect TForm::Impl::OuterRect() const {
  // A page draws no frame round a form.
  return {left, top, clientWidth, clientHeight};
}

void TForm::Impl::SetOuterPosition(int l, int t) {
  placedByForm = true;
  left = l;
  top = t;
  Place();
}

void TForm::Impl::Compose(const TRect& area, const TImage* topControl) {
  const TRect rect = Intersect(area, {0, 0, clientWidth, clientHeight});
  if (rect.Width == 0) return;
  const auto pixel = [this](int x, int y) {
    return rgba_.data() + (static_cast<std::size_t>(y) * clientWidth + x) * 4;
  };
  for (int y = rect.Top; y < rect.Bottom(); ++y) {
    std::uint8_t* d = pixel(rect.Left, y);
    for (int x = rect.Left; x < rect.Right(); ++x, d += 4) {
      std::memcpy(d, kGround, 3);
      d[3] = 0xFF;
    }
  }
  for (const auto& control : form.Controls()) {
    const TPicture& picture = *control->Picture();
    if (!picture.Empty()) {
      const TRect& b = control->BoundsRect();
      const TRect shown =
          Intersect(Intersect(rect, b), {b.Left, b.Top, picture.Width(), picture.Height()});
      const TBitmap* bitmap = shown.Width > 0 ? Decoded(picture) : nullptr;
      if (bitmap) {
        // The decoded picture may be smaller than the size it was loaded with.
        const TRect within = Intersect(shown, {b.Left, b.Top, bitmap->Width(), bitmap->Height()});
        for (int y = within.Top; y < within.Bottom(); ++y) {
          const std::uint8_t* s = bitmap->Row(y - b.Top) + std::size_t(within.Left - b.Left) * 3;
          std::uint8_t* d = pixel(within.Left, y);
          for (int x = within.Left; x < within.Right(); ++x, s += 3, d += 4) {
            std::memcpy(d, s, 3);
          }
        }
      }
    }
    if (control.get() == topControl) break;
  }
}

void TForm::Impl::Present(const TRect& rect) {
  const TRect c = Intersect(rect, {0, 0, clientWidth, clientHeight});
  if (c.Width == 0) return;
  valmoro_form_paint(id, rgba_.data(), c.Left, c.Top, c.Width, c.Height);
}

void TForm::Impl::PaintNow(TImage& control) {
  Compose(control.BoundsRect(), &control);
  Present(control.BoundsRect());
  ShowCommandsOn(form, id);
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
  ShowCommandsOn(form, id);
  if (!visible) return;
  if (invalidAll) {
    invalid = {{0, 0, clientWidth, clientHeight}};
    invalidAll = false;
  }
  std::vector<TRect> rects;
  rects.swap(invalid);
  for (const TRect& r : rects) {
    Compose(r, nullptr);
    Present(r);
  }
}

TBitmap TForm::Impl::Snapshot() const {
  TBitmap bitmap(clientWidth, clientHeight);
  for (int y = 0; y < clientHeight; ++y) {
    const std::uint8_t* s = rgba_.data() + static_cast<std::size_t>(y) * clientWidth * 4;
    std::uint8_t* d = bitmap.Row(y);
    for (int x = 0; x < clientWidth; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
  }
  return bitmap;
}

}  // namespace tk
