// window.cpp — a form's SDL window: creation from the layout, painting, placement.
#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "platform.h"
#include "scale.h"

namespace tk {
namespace {

// When a picture is presented again under a compositing window manager, after it was first.
constexpr int kRepeats = 2;
constexpr std::uint64_t kRepeatAfterNs[kRepeats] = {50000000, 400000000};

// The plain ground of a form where no picture lies.
constexpr std::uint8_t kGround[3] = {0xF0, 0xF0, 0xF0};

TRect Union(const TRect& a, const TRect& b) {
  const int left = std::min(a.Left, b.Left), top = std::min(a.Top, b.Top);
  const int right = std::max(a.Right(), b.Right()), bottom = std::max(a.Bottom(), b.Bottom());
  return {left, top, right - left, bottom - top};
}

bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right() <= outer.Right() &&
         inner.Bottom() <= outer.Bottom();
}

TRect Intersect(const TRect& a, const TRect& b) {
  const int left = std::max(a.Left, b.Left), top = std::max(a.Top, b.Top);
  const int right = std::min(a.Right(), b.Right()), bottom = std::min(a.Bottom(), b.Bottom());
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

using detail::SdlFailed;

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

// Every form of the program, for fitting them onto the screen together.
std::vector<TForm::Impl*>& LiveForms() {
  static std::vector<TForm::Impl*> forms;
  return forms;
}

int overriddenScale = 0;
int desktopScale = 0;  // once known; it is the same for every window of an X session

// The scale the desktop asks for; 0 when it can be found only through a window and `probe` is
// none.
int WantedScale(SDL_Window* probe) {
  if (overriddenScale > 0) return overriddenScale;
  // Tests on the headless drivers are not to depend on the desktop they were started from.
  if (detail::Headless()) return 1;
  if (desktopScale > 0 && !platform::ScalePerMonitor()) return desktopScale;
  const int s = platform::DesktopScale(probe);
  if (s > 0) desktopScale = s;
  return s;
}

// The largest scale up to `wanted` at which every form of the program fits, placed as the game
// places them (see scale::Fit), on the screen of `window` (the first screen without one).
int Fitted(SDL_Window* window, int wanted) {
  if (wanted <= 1) return 1;
  const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
  SDL_Rect area{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0) {
    return std::min(wanted, scale::kMaxScale);
  }
  std::vector<scale::TSize> sizes;
  for (const TForm::Impl* f : LiveForms()) sizes.push_back({f->clientWidth, f->clientHeight});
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

TBitmap Enlarged(const TBitmap& from, int s) {
  TBitmap to(from.Width() * s, from.Height() * s);
  for (int y = 0; y < to.Height(); ++y) {
    const std::uint8_t* src = from.Row(y / s);
    std::uint8_t* d = to.Row(y);
    for (int x = 0; x < to.Width(); ++x, d += 3) {
      std::memcpy(d, src + std::ptrdiff_t{x / s} * 3, 3);
    }
  }
  return to;
}

}  // namespace

void detail::SdlFailed(const std::string& what) {
  // Some of SDL's refusals set no reason (a visual the X server does not have, say): the
  // player still reads what failed.
  const char* reason = SDL_GetError();
  throw std::runtime_error(what +
                           " failed: " + (reason && *reason ? reason : "SDL gave no reason"));
}

void detail::OverrideScale(int s) {
  overriddenScale = std::max(s, 0);
}

void detail::MonitorDpiChanged(TForm& form, int dpi) {
  TForm::Impl& impl = form.Platform();
  impl.SetScale(Fitted(impl.window, scale::FromDpi(dpi)));
}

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
  LiveForms().push_back(this);
  try {
    const int known = WantedScale(nullptr);
    scale = Fitted(nullptr, known);
    // A form created hidden costs no platform window until it is shown, painted or asked where
    // it is (Window()), unless the desktop's scale can only be learnt through a window.
    if (known == 0) {
      CreateSdlWindow(scale);
      // The desktop can only be asked through a window of ours; the first one is made again at
      // the size it asks for, before anybody has seen it.
      const int s = Fitted(window, WantedScale(window));
      if (s != scale) CreateSdlWindow(s);
    }
  } catch (...) {
    LiveForms().pop_back();
    if (window) SDL_DestroyWindow(window);
    throw;
  }
  // The forms of the program share the screen: one that fits only at a smaller scale brings
  // the others down with it.
  for (Impl* other : LiveForms()) {
    if (other != this && other->scale > scale) other->SetScale(scale);
  }
}

SDL_Window* TForm::Impl::Window() {
  if (!window) CreateSdlWindow(scale);
  return window;
}

void TForm::Impl::CreateSdlWindow(int s) {
  if (window) {
    SDL_DestroyWindow(window);
    window = nullptr;
  }
  if (canvas_) {
    SDL_FreeSurface(canvas_);
    canvas_ = nullptr;
  }
  scale = s;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (borderStyle == TBorderStyle::bsSizeToolWin) flags |= SDL_WINDOW_UTILITY;
  if (stayOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  const bool centred = position != TPosition::poDesigned;
  const int where = centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  window = SDL_CreateWindow(caption.c_str(), where, where, clientWidth * scale,
                            clientHeight * scale, flags);
  if (!window) SdlFailed("SDL_CreateWindow");
  SetSizeLimits(true);
  platform::OfferOnlyMoveAndClose(window, borderStyle == TBorderStyle::bsSizeToolWin);
  SetIcon(detail::ProgramIcon());
}

void TForm::Impl::SetSizeLimits(bool growing) {
  if (borderStyle != TBorderStyle::bsSizeToolWin) return;
  // It sizes itself to its picture; the user may not size it otherwise.  SDL refuses a minimum
  // above the maximum, so the limit on the side the size moves to goes first.
  const int w = clientWidth * scale, h = clientHeight * scale;
  if (growing) {
    SDL_SetWindowMaximumSize(window, w, h);
    SDL_SetWindowMinimumSize(window, w, h);
  } else {
    SDL_SetWindowMinimumSize(window, w, h);
    SDL_SetWindowMaximumSize(window, w, h);
  }
}

TForm::Impl::~Impl() {
  detail::FormGone(form);
  auto& live = LiveForms();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (canvas_) SDL_FreeSurface(canvas_);
  if (window) SDL_DestroyWindow(window);
}

void TForm::Impl::SetScale(int s) {
  s = std::clamp(s, 1, scale::kMaxScale);
  if (s == scale) return;
  if (!window) {
    scale = s;  // the window is made at it
    return;
  }
  if (!shownBefore) {
    // Nobody has seen it: made again at its new size, as it would have been made at first.
    CreateSdlWindow(s);
    InvalidateAll();
    return;
  }
  const bool growing = s > scale;
  scale = s;
  if (canvas_ && scale == 1) {
    SDL_FreeSurface(canvas_);
    canvas_ = nullptr;
  }
  SetSizeLimits(growing);
  SDL_SetWindowSize(window, clientWidth * scale, clientHeight * scale);
  SetIcon(detail::ProgramIcon());
  InvalidateAll();
  if (visible) PaintPending();
}

int TForm::Impl::ToForm(int screenPixels) const {
  // Rounded towards minus infinity: a press just left of or above the window is outside it.
  if (screenPixels >= 0) return screenPixels / scale;
  return -((-screenPixels + scale - 1) / scale);
}

std::uint32_t TForm::Impl::WindowId() const {
  // SDL numbers its windows from 1; a window not made yet can have sent nothing.
  return window ? SDL_GetWindowID(window) : 0;
}

void TForm::Impl::Show() {
  if (visible) return;
  Window();
  const bool first = !shownBefore;
  shownBefore = true;
  // Where a hidden window can be placed, frame included, it is placed before it is shown, so
  // that nobody sees it appear in one place and jump to another.
  const bool placeFirst = platform::PlacesWhileHidden();
  if (placeFirst) ActivateAndPlace(first);
  composited_ = platform::Composited(window);
  if (!platform::ShowWindowBounded(window)) {
    detail::WindowRefused();
    throw std::runtime_error("showing the window \"" + caption +
                             "\" failed: the desktop did not show it");
  }
  SDL_ShowWindow(window);
  if (stayOnTop) {
    // The window manager forgets the state over a hide while SDL still believes it is set.
    SDL_SetWindowAlwaysOnTop(window, SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
  }
  // Lets SDL read the frame size and position the window manager has just announced.
  SDL_PumpEvents();
  visible = true;
  InvalidateAll();
  PaintPending();
  // Elsewhere the window is placed by the frame it has once shown.
  if (!placeFirst) ActivateAndPlace(first);
}

void TForm::Impl::ActivateAndPlace(bool first) {
  // A shown form becomes the active one at once, as the game expects of Show.  What its
  // activation merely marks (the game's roll button) is painted too, so that it goes out in
  // the same push as the rest of the first picture (see Push).
  placedByForm = false;
  detail::FormActivated(form);
  PaintPending();
  // A form that its activation placed stays where it put itself.
  if (first && position != TPosition::poDesigned && !placedByForm) Centre();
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
  const int width = clientWidth * scale, height = clientHeight * scale;
  int x = 0, y = 0, e[4] = {0, 0, 0, 0};  // extents: left, right, top, bottom
  // The window system's own answer: SDL's may still be the one from before the window manager
  // framed or moved the window.
  SDL_Window* const window = const_cast<Impl*>(this)->Window();
  if (platform::OuterRect(window, x, y, e))
    return {x, y, width + e[0] + e[1], height + e[2] + e[3]};
  SDL_GetWindowPosition(window, &x, &y);
  if (SDL_GetWindowBordersSize(window, &e[2], &e[0], &e[3], &e[1]) != 0)
    e[0] = e[1] = e[2] = e[3] = 0;
  return {x - e[0], y - e[2], width + e[0] + e[1], height + e[2] + e[3]};
}

void TForm::Impl::Centre() {
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect screen{};
  if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0) return;
  // A hidden window whose frame the window manager makes only once it shows the window.
  if (!visible && platform::CentreFrame(window, screen.x, screen.y, screen.w, screen.h)) return;
  const TRect outer = OuterRect();
  const int left = screen.x + (screen.w - outer.Width) / 2;
  const int top = screen.y + (screen.h - outer.Height) / 2;
  // A needless move is left out: a window manager may be slow to make it.
  if (left != outer.Left || top != outer.Top) MoveOuter(left, top);
}

void TForm::Impl::SetOuterPosition(int left, int top) {
  placedByForm = true;
  MoveOuter(left, top);
}

void TForm::Impl::MoveOuter(int left, int top) {
  Window();
  if (platform::MoveFrame(window, left, top)) return;
  int t = 0, l = 0, b = 0, r = 0;
  if (SDL_GetWindowBordersSize(window, &t, &l, &b, &r) != 0) t = l = 0;
  SDL_SetWindowPosition(window, left + l, top + t);
}

SDL_Surface* TForm::Impl::Surface() {
  // Fetched each time: SDL makes a new one when the window's size has changed.
  SDL_Surface* surface = SDL_GetWindowSurface(Window());
  if (!surface) SdlFailed("SDL_GetWindowSurface");
  return surface;
}

SDL_Surface* TForm::Impl::Canvas() {
  SDL_Surface* surface = Surface();
  if (scale == 1) return surface;
  if (!canvas_ || canvas_->format->format != surface->format->format) {
    if (canvas_) SDL_FreeSurface(canvas_);
    canvas_ = SDL_CreateRGBSurfaceWithFormat(
        0, clientWidth, clientHeight, surface->format->BitsPerPixel, surface->format->format);
    if (!canvas_) SdlFailed("SDL_CreateRGBSurfaceWithFormat");
  }
  return canvas_;
}

void TForm::Impl::Compose(const TRect& area, const TImage* top) {
  SDL_Surface* surface = Canvas();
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
  SDL_Surface* surface = scale > 1 ? Surface() : nullptr;
  SDL_Surface* canvas = surface ? Canvas() : nullptr;
  for (const TRect& r : rects) {
    const TRect c = Intersect(r, {0, 0, clientWidth, clientHeight});
    if (c.Width == 0) continue;
    if (surface) Enlarge(*canvas, *surface, c, scale);
    unpushed_ = unpushed_.Width == 0 ? c : Union(unpushed_, c);
  }
}

void TForm::Impl::Push() {
  // The paints of one moment (a roll's stake: the button and five digit cells, one after the
  // other) go to the screen as one rectangle.  A compositing window manager is told of each
  // update separately, and mutter loses one that lands inside the area of the one before while
  // it is still drawing that (e2e/compositor_probe.c); one rectangle gives it nothing to lose.
  const TRect c = unpushed_;
  unpushed_ = {0, 0, 0, 0};
  if (c.Width == 0 || !visible || !window) return;
  if (composited_) {
    // Even so it drops an update now and then, most often the first after a window shows, and
    // the screen then keeps the old picture until that part of the window next changes.  The
    // same pixels pushed again a little later are new damage it does see.
    const std::uint64_t now = platform::NowNs();
    presented_.erase(std::remove_if(presented_.begin(), presented_.end(),
                                    [&](const TPresented& p) { return Contains(c, p.rect); }),
                     presented_.end());
    presented_.push_back({c, now, 0});
  }
  Update({c});
}

void TForm::Impl::Update(const std::vector<TRect>& rects) {
  std::vector<SDL_Rect> sdl;
  for (const TRect& c : rects) {
    sdl.push_back({c.Left * scale, c.Top * scale, c.Width * scale, c.Height * scale});
  }
  if (sdl.empty()) return;
  Surface();  // SDL asks for the surface anew after a change of size
  if (SDL_UpdateWindowSurfaceRects(window, sdl.data(), static_cast<int>(sdl.size())) != 0) {
    SdlFailed("SDL_UpdateWindowSurfaceRects");
  }
}

std::uint64_t TForm::Impl::RepeatDue() const {
  std::uint64_t due = 0;
  for (const TPresented& p : presented_) {
    const std::uint64_t at = p.at + kRepeatAfterNs[p.repeats];
    if (due == 0 || at < due) due = at;
  }
  return due;
}

void TForm::Impl::RepeatPresent(std::uint64_t now) {
  if (!visible) {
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
  // A window made later takes the program's icon then.
  if (!window || icon.Empty()) return;
  const TBitmap* bitmap = Decoded(icon);
  if (!bitmap || bitmap->Width() == 0) return;
  // The window manager shows the icon at the size it likes; given in screen pixels at the
  // form's scale, it stays as crisp as the window.
  const auto set = [this](const TBitmap& shown) {
    SDL_Surface* surface = SurfaceFrom(shown);  // borrows the pixels of `shown`
    if (!surface) SdlFailed("SDL_CreateRGBSurfaceWithFormatFrom");
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  };
  if (scale > 1) {
    set(Enlarged(*bitmap, scale));
  } else {
    set(*bitmap);
  }
}

}  // namespace tk
