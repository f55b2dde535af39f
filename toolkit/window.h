// window.h — the platform window behind a form, and the application's bookkeeping of forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit.h"

struct SDL_Window;
struct SDL_Surface;

namespace tk {

struct TForm::Impl {
  Impl(TForm& form, const TFormLayout& layout);
  ~Impl();

  void Show();
  void Hide();
  void SetFocus();
  TRect OuterRect() const;
  void SetOuterPosition(int left, int top);

  void PaintNow(TImage& control);
  void Invalidate(const TRect& rect);
  // The window's ordinary paint: what was invalidated (everything after an expose).
  void PaintPending();
  void InvalidateAll();
  TBitmap Snapshot() const;
  std::uint32_t WindowId() const;
  void SetIcon(const TPicture& icon);

  TForm& form;
  std::string name;
  std::string caption;
  TBorderStyle borderStyle;
  TPosition position;
  bool stayOnTop;
  int clientWidth = 0;
  int clientHeight = 0;
  SDL_Window* window = nullptr;
  bool visible = false;
  bool shownBefore = false;
  bool invalidAll = false;
  std::vector<TRect> invalid;

 private:
  // Composes `rect` of the client area: the ground, then every control from the bottom up to
  // and including `top` (all of them when null), each clipped to its own rectangle.
  void Compose(const TRect& rect, const TImage* top);
  void Present(const std::vector<TRect>& rects);
  SDL_Surface* Surface();
};

}  // namespace tk
