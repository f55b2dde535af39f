// window_web.h — a form in a web page: one canvas of the page, and the program's forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit.h"

namespace tk {

// The page is the desktop.  Positions are in the forms' own pixels on a plane whose origin is
// where the main form stands, centred in the page; the page lays every canvas out on it at the
// scale it chooses for the browser's window, so that a form moved beside the main form stays
// beside it when the window or the zoom changes.
struct TForm::Impl {
  Impl(TForm& form, const TFormLayout& layout);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Show();
  void Hide();
  void SetFocus();
  TRect OuterRect() const;
  void SetOuterPosition(int left, int top);

  void PaintNow(TImage& control);
  void Invalidate(const TRect& rect);
  // Tells the page a control's words (see TImage::Text), for its screen reader's view.
  void TextChanged(TImage& control);
  void InvalidateAll();
  // The form's ordinary paint: what was invalidated.
  void PaintPending();
  TBitmap Snapshot() const;

  TForm& form;
  int id;  // the page's number for its canvas
  std::string name;
  std::string caption;
  TPosition position;
  bool stayOnTop;
  int clientWidth = 0;
  int clientHeight = 0;
  bool visible = false;
  bool shownBefore = false;
  bool placedByForm = false;  // the form moved itself since it was last shown
  int left = 0;               // on the plane, see above
  int top = 0;
  bool invalidAll = true;
  std::vector<TRect> invalid;

 private:
  // Composes `rect` of the client area: the ground, then every control from the bottom up to
  // and including `top` (all of them when null), each clipped to its own rectangle.
  void Compose(const TRect& rect, const TImage* top);
  // Hands `rect` of the composed picture to the canvas.
  void Present(const TRect& rect);
  void Place();
  std::vector<std::uint8_t> rgba_;  // the client area as a canvas takes it, 4 bytes a pixel
};

namespace detail {
// A form became the active one of the program's windows; runs its OnActivate unless it already
// was the active one.
void FormActivated(TForm& form);
void FormHidden(TForm& form);
void FormGone(TForm& form);
// The icon every window of the program shows: in a page, the page's icon.
TPicture& ProgramIcon();
// The form with the page's canvas number `id`, or null.
TForm* FormWithId(int id);
}  // namespace detail

}  // namespace tk
