// window.h — the platform window behind a form, and the application's bookkeeping of forms.
#pragma once

#ifdef __EMSCRIPTEN__
// In a web page a form is a canvas of the page.
#include "web/window_web.h"
#else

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

  // The SDL window, made on first need.
  SDL_Window* Window();
  void Show();
  void Hide();
  void SetFocus();
  TRect OuterRect() const;
  void SetOuterPosition(int left, int top);
  // Places the window, frame included, in the middle of its screen: before it is first shown
  // where the platform can, else by the frame it has once shown.
  void Centre();
  // Makes the form the active one, which may place it, and centres it on its first showing
  // when it did not place itself and its layout asks for that.
  void ActivateAndPlace(bool first);

  void PaintNow(TImage& control);
  void Invalidate(const TRect& rect);
  void TextChanged(TImage&) {}  // a desktop window offers no screen reader its controls' words
  // The window's ordinary paint: what was invalidated (everything after an expose).
  void PaintPending();
  void InvalidateAll();
  TBitmap Snapshot() const;
  std::uint32_t WindowId() const;
  void SetIcon(const TPicture& icon);
  // Paints at `s` screen pixels per pixel of the form from now on: resizes the window, keeping
  // its top-left corner, and repaints it.
  void SetScale(int s);
  // A point of the window (screen pixels) in the form's own pixels.
  int ToForm(int screenPixels) const;
  // Under a compositing window manager every picture is presented again a little later (see
  // Push): when the next one is due, on platform::NowNs()'s clock, or 0 for none.
  std::uint64_t RepeatDue() const;
  // Presents again what is due by `now`.
  void RepeatPresent(std::uint64_t now);
  // Pushes to the screen, as one rectangle, everything painted since the last push (see
  // Present).  The application pushes before it waits for anything.
  void Push();

  TForm& form;
  std::string name;
  std::string caption;
  TBorderStyle borderStyle;
  TPosition position;
  bool stayOnTop;
  int clientWidth = 0;  // in the form's own pixels, as is every rectangle of its controls
  int clientHeight = 0;
  int scale = 1;                 // screen pixels per pixel of the form, each way
  SDL_Window* window = nullptr;  // null until first needed
  bool visible = false;
  bool shownBefore = false;
  bool placedByForm = false;  // the form moved itself since it was last shown
  bool invalidAll = false;
  std::vector<TRect> invalid;

 private:
  // Composes `rect` of the client area: the ground, then every control from the bottom up to
  // and including `top` (all of them when null), each clipped to its own rectangle.
  void Compose(const TRect& rect, const TImage* top);
  void Present(const std::vector<TRect>& rects);
  // Sends rectangles of the window's surface (in the form's pixels) to the screen.
  void Update(const std::vector<TRect>& rects);
  void MoveOuter(int left, int top);
  bool composited_ = false;  // a compositing window manager was running when it was shown
  struct TPresented {
    TRect rect;        // in the form's pixels
    std::uint64_t at;  // when it was presented last
    int repeats;       // since then
  };
  std::vector<TPresented> presented_;
  // What Present has painted and Push not yet sent, in the form's pixels.
  TRect unpushed_{0, 0, 0, 0};
  SDL_Surface* Surface();
  // Where Compose draws: the window's surface itself at scale 1, else the form-sized picture
  // that Present enlarges onto it.
  SDL_Surface* Canvas();
  // Makes the SDL window, hidden, at scale `s` (again, if there was one).
  void CreateSdlWindow(int s);
  void SetSizeLimits(bool growing);

  SDL_Surface* canvas_ = nullptr;  // only at a scale above 1
};

namespace detail {
// Throws std::runtime_error naming the SDL call that failed and SDL's reason for it.
[[noreturn]] void SdlFailed(const std::string& what);
// Starts SDL's video the way the toolkit needs it, once.  Throws std::runtime_error.
void EnsureVideo();
// True when there is no real screen (tests): no window manager will send focus changes.
bool Headless();
// A form became the active one of the program's windows; runs its OnActivate unless it
// already was the active one.
void FormActivated(TForm& form);
void FormHidden(TForm& form);
void FormGone(TForm& form);
// The desktop did not show a window of the program: no message box would show either, so
// messages go to the error output from now on.
void WindowRefused();
// The icon every window of the program shows.
TPicture& ProgramIcon();
// Makes every form painted from now on use scale `s` instead of the desktop's, whatever the
// video driver; 0 goes back to the desktop's.  For tests and benchmarks: the game never calls it.
void OverrideScale(int s);
// A form's window on a monitor of `dpi` (Windows' per-monitor dpi change).
void MonitorDpiChanged(TForm& form, int dpi);
}  // namespace detail

}  // namespace tk

#endif  // __EMSCRIPTEN__
