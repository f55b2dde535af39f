// window.cpp — a form's SDL window: made at the desktop's scale, presented, placed, re-presented.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "access.h"
#include "desktop.h"
#include "pixels.h"
#include "platform.h"
#include "scale.h"

namespace tk::desktop {
namespace {

// When a picture is presented again under a compositing window manager, after it was first.
constexpr int kRepeats = 2;
constexpr std::uint64_t kRepeatAfterNs[kRepeats] = {50000000, 400000000};

bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right() <= outer.Right() &&
         inner.Bottom() <= outer.Bottom();
}

// Borrows the pixels of `bitmap`: it must outlive the surface.
SDL_Surface* SurfaceFrom(const TBitmap& bitmap) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(bitmap.Row(0)), bitmap.Width(), bitmap.Height(), 24,
      bitmap.Width() * 3, SDL_PIXELFORMAT_RGB24);
  if (!surface) SdlFailed("SDL_CreateRGBSurfaceWithFormatFrom");
  return surface;
}

int overriddenScale = 0;
int desktopScale = 0;  // once known; it is the same for every window of an X session

// The scale the desktop asks for; 0 when it can be found only through a window and `probe` is
// none.
int WantedScale(SDL_Window* probe) {
  if (overriddenScale > 0) return overriddenScale;
  // Tests on the headless drivers are not to depend on the desktop they were started from.
  if (Headless()) return 1;
  if (desktopScale > 0 && !platform::ScalePerMonitor()) return desktopScale;
  const int s = platform::DesktopScale(probe);
  if (s > 0) desktopScale = s;
  return s;
}

// The largest scale up to `wanted` at which every window of the program fits, placed as the
// game places them (see scale::Fit), on the screen of `window` (the first screen without one).
int Fitted(SDL_Window* window, int wanted, const backend::TWindowSpec* adding) {
  if (wanted <= 1) return 1;
  const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
  SDL_Rect area{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0) {
    return std::min(wanted, scale::kMaxScale);
  }
  std::vector<scale::TSize> sizes;
  for (const TSdlWindow* w : Windows()) sizes.push_back(w->ClientSize());
  if (adding) sizes.push_back({adding->ClientWidth, adding->ClientHeight});
  return scale::Fit(wanted, {area.w, area.h}, sizes);
}

// Copies `r` (in the form's pixels) of `from` onto `to` with every pixel an s × s block.  Both
// surfaces have the same pixel format.
void Enlarge(SDL_Surface& from, SDL_Surface& to, const TRect& r, int s) {
  using Offset = std::ptrdiff_t;
  const Offset bpp = from.format->BytesPerPixel;
  const int right = std::min(r.Right(), to.w / s), bottom = std::min(r.Bottom(), to.h / s);
  if (right <= r.Left || bottom <= r.Top) return;
  if (SDL_MUSTLOCK(&from) && SDL_LockSurface(&from) != 0) SdlFailed("SDL_LockSurface");
  if (SDL_MUSTLOCK(&to) && SDL_LockSurface(&to) != 0) SdlFailed("SDL_LockSurface");
  const auto rowBytes = static_cast<std::size_t>(Offset{right - r.Left} * s * bpp);
  for (int y = r.Top; y < bottom; ++y) {
    const auto* src = static_cast<const std::uint8_t*>(from.pixels) + Offset{y} * from.pitch +
                      Offset{r.Left} * bpp;
    auto* first =
        static_cast<std::uint8_t*>(to.pixels) + Offset{y} * s * to.pitch + Offset{r.Left} * s * bpp;
    auto* d = first;
    for (int x = r.Left; x < right; ++x, src += bpp) {
      // The usual 4-byte pixel as a constant size, which the compiler turns into one store.
      for (int k = 0; k < s; ++k, d += bpp) {
        if (bpp == 4) {
          std::memcpy(d, src, 4);
        } else {
          std::memcpy(d, src, static_cast<std::size_t>(bpp));
        }
      }
    }
    for (int k = 1; k < s; ++k) std::memcpy(first + Offset{k} * to.pitch, first, rowBytes);
  }
  if (SDL_MUSTLOCK(&to)) SDL_UnlockSurface(&to);
  if (SDL_MUSTLOCK(&from)) SDL_UnlockSurface(&from);
}

}  // namespace

std::vector<TSdlWindow*>& Windows() {
  static std::vector<TSdlWindow*> windows;
  return windows;
}

void OverrideScale(int s) {
  overriddenScale = std::max(s, 0);
}

void MonitorDpiChanged(TSdlWindow& window, int dpi) {
  window.SetScale(Fitted(window.Window(), scale::FromDpi(dpi), nullptr));
}

TSdlWindow::TSdlWindow(const backend::TWindowSpec& spec)
    : spec_(spec), accessId_(access::FormMade(spec.Caption, spec.ClientWidth, spec.ClientHeight)) {
  EnsureVideo();
  const int known = WantedScale(nullptr);
  scale_ = Fitted(nullptr, known, &spec_);
  // A window made hidden costs no platform window until it is shown, painted or asked where it
  // is (Window()), unless the desktop's scale can only be learnt through a window.
  if (known == 0) {
    CreateSdlWindow(scale_);
    // The desktop can only be asked through a window of ours; the first one is made again at
    // the size it asks for, before anybody has seen it.
    const int s = Fitted(window_, WantedScale(window_), &spec_);
    if (s != scale_) CreateSdlWindow(s);
  }
  Windows().push_back(this);
  // The windows of the program share the screen: one that fits only at a smaller scale brings
  // the others down with it.
  for (TSdlWindow* other : Windows()) {
    if (other != this && other->scale_ > scale_) other->SetScale(scale_);
  }
}

TSdlWindow::~TSdlWindow() {
  auto& all = Windows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (canvas_) SDL_FreeSurface(canvas_);
  if (window_) SDL_DestroyWindow(window_);
}

SDL_Window* TSdlWindow::Window() {
  if (!window_) CreateSdlWindow(scale_);
  return window_;
}

void TSdlWindow::CreateSdlWindow(int s) {
  if (window_) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  if (canvas_) {
    SDL_FreeSurface(canvas_);
    canvas_ = nullptr;
  }
  scale_ = s;
  const bool tool = spec_.BorderStyle == TBorderStyle::bsSizeToolWin;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (tool) flags |= SDL_WINDOW_UTILITY;
  if (spec_.StayOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  const int where = spec_.Centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  window_ = SDL_CreateWindow(spec_.Caption.c_str(), where, where, spec_.ClientWidth * scale_,
                             spec_.ClientHeight * scale_, flags);
  if (!window_) SdlFailed("SDL_CreateWindow");
  SetSizeLimits(true);
  platform::OfferOnlyMoveAndClose(window_, tool);
  ApplyIcon();
  // Its frame follows from what was set above; the window manager may tell it meanwhile.
  platform::AskFrameExtents(window_);
}

void TSdlWindow::SetSizeLimits(bool growing) {
  if (spec_.BorderStyle != TBorderStyle::bsSizeToolWin) return;
  // It sizes itself to its picture; the user may not size it otherwise.  SDL refuses a minimum
  // above the maximum, so the limit on the side the size moves to goes first.
  const int w = spec_.ClientWidth * scale_, h = spec_.ClientHeight * scale_;
  if (growing) {
    SDL_SetWindowMaximumSize(window_, w, h);
    SDL_SetWindowMinimumSize(window_, w, h);
  } else {
    SDL_SetWindowMinimumSize(window_, w, h);
    SDL_SetWindowMaximumSize(window_, w, h);
  }
}

void TSdlWindow::SetScale(int s) {
  s = std::clamp(s, 1, scale::kMaxScale);
  if (s == scale_) return;
  if (!window_) {
    scale_ = s;  // the window is made at it
    return;
  }
  if (!shownBefore_) {
    // Nobody has seen it: made again at its new size, as it would have been made at first.
    CreateSdlWindow(s);
  } else {
    const bool growing = s > scale_;
    scale_ = s;
    if (canvas_ && scale_ == 1) {
      SDL_FreeSurface(canvas_);
      canvas_ = nullptr;
    }
    SetSizeLimits(growing);
    SDL_SetWindowSize(window_, spec_.ClientWidth * scale_, spec_.ClientHeight * scale_);
    ApplyIcon();
    TellPlace();
  }
  // The core paints the whole form again, at the new size.
  SDL_Event repaint{};
  repaint.type = SDL_WINDOWEVENT;
  repaint.window.event = SDL_WINDOWEVENT_EXPOSED;
  repaint.window.windowID = SDL_GetWindowID(window_);
  if (SDL_PushEvent(&repaint) < 0) SdlFailed("SDL_PushEvent");
}

int TSdlWindow::ToForm(int screenPixels) const {
  // Rounded towards minus infinity: a press just left of or above the window is outside it.
  if (screenPixels >= 0) return screenPixels / scale_;
  return -((-screenPixels + scale_ - 1) / scale_);
}

std::uint32_t TSdlWindow::WindowId() const {
  return window_ ? SDL_GetWindowID(window_) : 0;
}

bool TSdlWindow::PlacesWhileHidden() const {
  return platform::PlacesWhileHidden();
}

bool TSdlWindow::Show() {
  Window();
  shownBefore_ = true;
  composited_ = platform::Composited(window_);
  if (!platform::ShowWindowBounded(window_)) return false;
  SDL_ShowWindow(window_);
  // A window the desktop minimised is mapped again above, where the desktop unmapped it
  // (openbox), but one it keeps mapped (a compositing desktop, Windows) has to be restored.
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
  if (spec_.StayOnTop) {
    // The window manager forgets the state over a hide while SDL still believes it is set.
    SDL_SetWindowAlwaysOnTop(window_, SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
  }
  visible_ = true;
  // What was painted while it was hidden goes out now that it is mapped, as a window made shown
  // pushes at once; the events of its showing (a millisecond of SDL's round trips) come after.
  Flush();
  // Lets SDL read the frame size and position the window manager has just announced.
  SDL_PumpEvents();
  TellPlace();
  return true;
}

bool TSdlWindow::HiddenByDesktop() const {
  return visible_ && window_ &&
         (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
}

void TSdlWindow::Hide() {
  if (!window_) return;
  SDL_HideWindow(window_);
  visible_ = false;
  TellPlace();
}

void TSdlWindow::TellPlace() {
  int x = 0, y = 0;
  if (window_) {
    SDL_GetWindowPosition(window_, &x, &y);
    access::FormWindow(accessId_, window_);
  }
  access::FormPlaced(accessId_, visible_, x, y, scale_);
}

void TSdlWindow::ControlText(int index, const TImage& control) {
  access::ControlText(accessId_, index, control.Role(), control.TextBounds(), control.Text());
}

void TSdlWindow::Raise() {
  if (window_) SDL_RaiseWindow(window_);
}

TRect TSdlWindow::Screen() {
  const int display = SDL_GetWindowDisplayIndex(Window());
  SDL_Rect screen{};
  // Without a screen to centre on, the window stays where it is.
  if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0) return OuterRect();
  return {screen.x, screen.y, screen.w, screen.h};
}

bool TSdlWindow::CentreBeforeShown(const TRect& screen) {
  return platform::CentreFrame(Window(), screen.Left, screen.Top, screen.Width, screen.Height);
}

TRect TSdlWindow::OuterRect() {
  const int width = spec_.ClientWidth * scale_, height = spec_.ClientHeight * scale_;
  int x = 0, y = 0, e[4] = {0, 0, 0, 0};  // extents: left, right, top, bottom
  // The window system's own answer: SDL's may still be the one from before the window manager
  // framed or moved the window.
  SDL_Window* const window = Window();
  if (platform::OuterRect(window, x, y, e))
    return {x, y, width + e[0] + e[1], height + e[2] + e[3]};
  SDL_GetWindowPosition(window, &x, &y);
  if (SDL_GetWindowBordersSize(window, &e[2], &e[0], &e[3], &e[1]) != 0)
    e[0] = e[1] = e[2] = e[3] = 0;
  return {x - e[0], y - e[2], width + e[0] + e[1], height + e[2] + e[3]};
}

void TSdlWindow::MoveOuter(int left, int top) {
  Window();
  if (platform::MoveFrame(window_, left, top)) return;
  int t = 0, l = 0, b = 0, r = 0;
  if (SDL_GetWindowBordersSize(window_, &t, &l, &b, &r) != 0) t = l = 0;
  SDL_SetWindowPosition(window_, left + l, top + t);
}

SDL_Surface* TSdlWindow::Surface() {
  // Fetched each time: SDL makes a new one when the window's size has changed.
  SDL_Surface* surface = SDL_GetWindowSurface(Window());
  if (!surface) SdlFailed("SDL_GetWindowSurface");
  return surface;
}

SDL_Surface* TSdlWindow::Canvas() {
  SDL_Surface* surface = Surface();
  if (scale_ == 1) return surface;
  if (!canvas_ || canvas_->format->format != surface->format->format) {
    if (canvas_) SDL_FreeSurface(canvas_);
    canvas_ =
        SDL_CreateRGBSurfaceWithFormat(0, spec_.ClientWidth, spec_.ClientHeight,
                                       surface->format->BitsPerPixel, surface->format->format);
    if (!canvas_) SdlFailed("SDL_CreateRGBSurfaceWithFormat");
  }
  return canvas_;
}

void TSdlWindow::Present(const TBitmap& composed, const TRect& rect) {
  SDL_Surface* canvas = Canvas();
  // The window's surface may be smaller than the form for a moment, while it is being resized.
  const TRect c = pixels::Intersect(rect, {0, 0, std::min(spec_.ClientWidth, canvas->w),
                                           std::min(spec_.ClientHeight, canvas->h)});
  if (c.Width == 0) return;
  SDL_Surface* source = SurfaceFrom(composed);
  SDL_Rect from{c.Left, c.Top, c.Width, c.Height};
  SDL_Rect to = from;
  const int blit = SDL_BlitSurface(source, &from, canvas, &to);
  SDL_FreeSurface(source);
  if (blit != 0) SdlFailed("SDL_BlitSurface");
  if (scale_ > 1) Enlarge(*canvas, *Surface(), c, scale_);
  unpushed_ = unpushed_.Width == 0 ? c : pixels::Union(unpushed_, c);
}

void TSdlWindow::Flush() {
  // The paints of one moment (a roll's stake: the button and five digit cells, one after the
  // other) go to the screen as one rectangle.  A compositing window manager is told of each
  // update separately, and mutter loses one that lands inside the area of the one before while
  // it is still drawing that (e2e/compositor_probe.c); one rectangle gives it nothing to lose.
  const TRect c = unpushed_;
  unpushed_ = {0, 0, 0, 0};
  const std::uint64_t now = platform::NowNs();
  if (c.Width > 0 && visible_ && window_) {
    if (composited_) {
      // Even so it drops an update now and then, most often the first after a window shows,
      // and the screen then keeps the old picture until that part of the window next changes.
      // The same pixels pushed again a little later are new damage it does see.
      presented_.erase(std::remove_if(presented_.begin(), presented_.end(),
                                      [&](const TPresented& p) { return Contains(c, p.rect); }),
                       presented_.end());
      presented_.push_back({c, now, 0});
    }
    Update({c});
  }
  if (const std::uint64_t due = RepeatDue(); due != 0 && due <= now) RepeatPresent(now);
}

void TSdlWindow::Update(const std::vector<TRect>& rects) {
  std::vector<SDL_Rect> sdl;
  for (const TRect& c : rects) {
    sdl.push_back({c.Left * scale_, c.Top * scale_, c.Width * scale_, c.Height * scale_});
  }
  if (sdl.empty()) return;
  Surface();  // SDL asks for the surface anew after a change of size
  if (SDL_UpdateWindowSurfaceRects(window_, sdl.data(), static_cast<int>(sdl.size())) != 0) {
    SdlFailed("SDL_UpdateWindowSurfaceRects");
  }
}

std::uint64_t TSdlWindow::RepeatDue() const {
  std::uint64_t due = 0;
  for (const TPresented& p : presented_) {
    const std::uint64_t at = p.at + kRepeatAfterNs[p.repeats];
    if (due == 0 || at < due) due = at;
  }
  return due;
}

void TSdlWindow::RepeatPresent(std::uint64_t now) {
  if (!visible_) {
    presented_.clear();
    return;
  }
  std::vector<TRect> due;
  for (TPresented& p : presented_) {
    if (p.at + kRepeatAfterNs[p.repeats] > now) continue;
    due.push_back(p.rect);
    ++p.repeats;
  }
  presented_.erase(std::remove_if(presented_.begin(), presented_.end(),
                                  [](const TPresented& p) { return p.repeats >= kRepeats; }),
                   presented_.end());
  Update(due);
}

TBitmap TSdlWindow::Shown() {
  SDL_Surface* surface = Surface();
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

void TSdlWindow::SetIcon(const TBitmap& icon) {
  icon_ = icon;
  ApplyIcon();
}

void TSdlWindow::ApplyIcon() {
  // A window made later takes the program's icon then.
  if (!window_ || icon_.Width() == 0) return;
  // The window manager shows the icon at the size it likes; given in screen pixels at the
  // window's scale, it stays as crisp as the window.
  const TBitmap shown = scale_ > 1 ? pixels::Enlarged(icon_, scale_) : icon_;
  SDL_Surface* surface = SurfaceFrom(shown);
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
}

}  // namespace tk::desktop
