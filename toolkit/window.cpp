// window.cpp — a form's SDL window: creation from the layout, painting, placement.
#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <set>

#include "platform.h"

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

[[noreturn]] void SdlFailed(const std::string& what) {
  throw std::runtime_error(what + " failed: " + SDL_GetError());
}

// A picture that could not be decoded is reported once, not at every paint.
std::set<const TGraphic*>& Reported() {
  static std::set<const TGraphic*> reported;
  return reported;
}

const TBitmap* Decoded(const TPicture& picture) {
  try {
    return &picture.Graphic()->Bitmap();
  } catch (const EPictureError& e) {
    if (Reported().insert(picture.Graphic()).second) ShowMessage(e.what());
    return nullptr;
  }
}

SDL_Surface* SurfaceFrom(const TBitmap& bitmap) {
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(bitmap.Row(0)),
                                            bitmap.Width(), bitmap.Height(), 24, bitmap.Width() * 3,
                                            SDL_PIXELFORMAT_RGB24);
}

}  // namespace

TPicture& detail::ProgramIcon() {
  static TPicture icon;
  return icon;
}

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
  clientWidth = std::max(clientWidth, 1);
  clientHeight = std::max(clientHeight, 1);

  detail::EnsureVideo();
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (borderStyle == TBorderStyle::bsSizeToolWin) flags |= SDL_WINDOW_UTILITY;
  if (stayOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  const bool centred = position != TPosition::poDesigned;
  const int where = centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  window = SDL_CreateWindow(caption.c_str(), where, where, clientWidth, clientHeight, flags);
  if (!window) SdlFailed("SDL_CreateWindow");
  if (borderStyle == TBorderStyle::bsSizeToolWin) {
    // It sizes itself to its picture; the user may not size it otherwise.
    SDL_SetWindowMinimumSize(window, clientWidth, clientHeight);
    SDL_SetWindowMaximumSize(window, clientWidth, clientHeight);
  }
  platform::OfferOnlyMoveAndClose(window);
  SetIcon(detail::ProgramIcon());
}

TForm::Impl::~Impl() {
  detail::FormGone(form);
  if (window) SDL_DestroyWindow(window);
}

std::uint32_t TForm::Impl::WindowId() const {
  return SDL_GetWindowID(window);
}

void TForm::Impl::Show() {
  if (visible) return;
  SDL_ShowWindow(window);
  if (stayOnTop) {
    // The window manager forgets the state over a hide while SDL still believes it is set.
    SDL_SetWindowAlwaysOnTop(window, SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
  }
  platform::WaitForFrame(window);
  // Lets SDL read the frame size the window manager has just announced.
  SDL_PumpEvents();
  const bool first = !shownBefore;
  visible = true;
  shownBefore = true;
  InvalidateAll();
  PaintPending();
  // A shown form becomes the active one at once, as the game expects of Show.
  placedByForm = false;
  detail::FormActivated(form);
  // A form that its activation placed stays where it put itself: a second move straight after
  // could be overtaken by the first on a window system that moves windows asynchronously.
  if (first && position != TPosition::poDesigned && !placedByForm) CentreOuterRect();
}

void TForm::Impl::Hide() {
  if (!visible) return;
  SDL_HideWindow(window);
  visible = false;
  detail::FormHidden(form);
}

void TForm::Impl::SetFocus() {
  if (!visible) return;
  SDL_RaiseWindow(window);
  detail::FormActivated(form);
}

TRect TForm::Impl::OuterRect() const {
  int x = 0, y = 0, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(window, &x, &y);
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) {
    top = left = bottom = right = 0;
  }
  return {x - left, y - top, clientWidth + left + right, clientHeight + top + bottom};
}

void TForm::Impl::CentreOuterRect() {
  // SDL centres the client area; the frame is known only now, so centre the whole window.
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect screen{};
  if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0) return;
  const TRect outer = OuterRect();
  const int left = screen.x + (screen.w - outer.Width) / 2;
  const int top = screen.y + (screen.h - outer.Height) / 2;
  // Without a frame SDL's placement is already right; a needless move could overtake the next
  // one on a window system that moves windows asynchronously.
  if (left != outer.Left || top != outer.Top) SetOuterPosition(left, top);
}

void TForm::Impl::SetOuterPosition(int left, int top) {
  placedByForm = true;
  int t = 0, l = 0, b = 0, r = 0;
  if (SDL_GetWindowBordersSize(window, &t, &l, &b, &r) != 0) t = l = 0;
  SDL_SetWindowPosition(window, left + l, top + t);
}

SDL_Surface* TForm::Impl::Surface() {
  // Fetched each time: SDL makes a new one when the window's size has changed.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) SdlFailed("SDL_GetWindowSurface");
  return surface;
}

void TForm::Impl::Compose(const TRect& area, const TImage* top) {
  SDL_Surface* surface = Surface();
  const TRect rect = Intersect(area, {0, 0, surface->w, surface->h});
  if (rect.Width == 0) return;
  SDL_Rect r{rect.Left, rect.Top, rect.Width, rect.Height};
  if (SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, kGround[0], kGround[1], kGround[2])) !=
      0) {
    SdlFailed("SDL_FillRect");
  }
  for (const auto& control : form.Controls()) {
    const TPicture& picture = *control->Picture();
    if (!picture.Empty()) {
      const TRect& b = control->BoundsRect();
      const TRect shown =
          Intersect(Intersect(rect, b), {b.Left, b.Top, picture.Width(), picture.Height()});
      const TBitmap* bitmap = shown.Width > 0 ? Decoded(picture) : nullptr;
      if (bitmap && bitmap->Width() > 0 && bitmap->Height() > 0) {
        SDL_Surface* source = SurfaceFrom(*bitmap);
        if (!source) SdlFailed("SDL_CreateRGBSurfaceWithFormatFrom");
        SDL_Rect from{shown.Left - b.Left, shown.Top - b.Top, shown.Width, shown.Height};
        SDL_Rect to{shown.Left, shown.Top, shown.Width, shown.Height};
        const int blit = SDL_BlitSurface(source, &from, surface, &to);
        SDL_FreeSurface(source);
        if (blit != 0) SdlFailed("SDL_BlitSurface");
      }
    }
    if (control.get() == top) break;
  }
}

void TForm::Impl::Present(const std::vector<TRect>& rects) {
  std::vector<SDL_Rect> sdl;
  for (const TRect& r : rects) {
    const TRect c = Intersect(r, {0, 0, clientWidth, clientHeight});
    if (c.Width > 0) sdl.push_back({c.Left, c.Top, c.Width, c.Height});
  }
  if (sdl.empty()) return;
  if (SDL_UpdateWindowSurfaceRects(window, sdl.data(), static_cast<int>(sdl.size())) != 0) {
    SdlFailed("SDL_UpdateWindowSurfaceRects");
  }
}

void TForm::Impl::PaintNow(TImage& control) {
  Compose(control.BoundsRect(), &control);
  Present({control.BoundsRect()});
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
  if (invalidAll) {
    invalid = {{0, 0, clientWidth, clientHeight}};
    invalidAll = false;
  }
  if (invalid.empty()) return;
  std::vector<TRect> rects;
  rects.swap(invalid);
  for (const TRect& r : rects) Compose(r, nullptr);
  Present(rects);
}

TBitmap TForm::Impl::Snapshot() const {
  SDL_Surface* surface = const_cast<Impl*>(this)->Surface();
  TBitmap bitmap(surface->w, surface->h);
  if (surface->w == 0 || surface->h == 0) return bitmap;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) SdlFailed("SDL_LockSurface");
  const int converted =
      SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels,
                        surface->pitch, SDL_PIXELFORMAT_RGB24, bitmap.Row(0), surface->w * 3);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (converted != 0) SdlFailed("SDL_ConvertPixels");
  return bitmap;
}

void TForm::Impl::SetIcon(const TPicture& icon) {
  if (icon.Empty()) return;
  const TBitmap* bitmap = Decoded(icon);
  if (!bitmap || bitmap->Width() == 0) return;
  SDL_Surface* surface = SurfaceFrom(*bitmap);
  if (!surface) SdlFailed("SDL_CreateRGBSurfaceWithFormatFrom");
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace tk
