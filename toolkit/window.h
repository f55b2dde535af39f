// window.h — the core's form behind TForm, and the application's bookkeeping of forms.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "toolkit.h"

namespace tk {

// A form as every platform has it: its size and state, what is to be painted, and the picture
// composed in its own pixels, which the platform's window shows.
struct TForm::Impl {
  Impl(TForm& form, const TFormLayout& layout);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Show();
  void Hide();
  // The platform's desktop hid the shown window by its own means, or showed it again: the form
  // is hidden while nobody can see it, so that the next Show shows it where it belongs.
  void HiddenByPlatform();
  void ShownByPlatform();
  void SetFocus();
  TRect OuterRect() const;
  void SetOuterPosition(int left, int top);

  void PaintNow(TImage& control);
  void Invalidate(const TRect& rect);
  // Everything is painted with the next ordinary paint (after an expose, a change of size).
  void InvalidateAll();
  // The form's ordinary paint: what was invalidated.
  void PaintPending();
  TBitmap Snapshot() const;
  void SetIcon(const TPicture& icon);

  TForm& form;
  std::string name;
  std::string caption;
  TPosition position;
  int clientWidth = 0;  // in the form's own pixels, as is every rectangle of its controls
  int clientHeight = 0;
  std::unique_ptr<backend::TWindow> window;
  bool visible = false;
  bool shownBefore = false;
  bool placedByForm = false;  // the form moved itself since it was last shown
  bool invalidAll = false;
  std::vector<TRect> invalid;

 private:
  // Makes the form the active one, which may place it, and centres it on its first showing when
  // it did not place itself and its layout asks for that.
  void ActivateAndPlace(bool first);
  void Centre();
  // Composes `rect` of the client area: the ground, then every control from the bottom up to
  // and including `top` (all of them when null), each clipped to its own rectangle.
  void Compose(const TRect& rect, const TImage* top);

  TBitmap composed_;
};

namespace detail {
// A form became the active one of the program's windows; runs its OnActivate unless it already
// was the active one.
void FormActivated(TForm& form);
void FormHidden(TForm& form);
void FormGone(TForm& form);
// The platform did not show a window of the program: no message box would show either, so
// messages go to the error output from now on.
void WindowRefused();
// The icon every window of the program shows.
TPicture& ProgramIcon();
// The decoded pixels of a picture; null, after a message the first time, when it cannot be
// decoded.
const TBitmap* Decoded(const TPicture& picture);
}  // namespace detail

}  // namespace tk
