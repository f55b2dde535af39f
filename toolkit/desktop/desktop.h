// desktop.h — the desktop back end on SDL2: a form's SDL window, and what the back end shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "scale.h"

struct SDL_Window;
struct SDL_Surface;

namespace tk::desktop {

// A form's SDL window.  It is made on first need: a form that stays hidden costs none.  It
// shows each of the form's pixels as an s × s block of screen pixels.
class TSdlWindow final : public backend::TWindow {
 public:
  explicit TSdlWindow(const backend::TWindowSpec& spec);
  ~TSdlWindow() override;
  TSdlWindow(const TSdlWindow&) = delete;
  TSdlWindow& operator=(const TSdlWindow&) = delete;

  bool Show() override;
  void Hide() override;
  void Raise() override;
  bool PlacesWhileHidden() const override;
  TRect Screen() override;
  TRect OuterRect() override;
  void MoveOuter(int left, int top) override;
  bool CentreBeforeShown(const TRect& screen) override;
  void Present(const TBitmap& composed, const TRect& rect) override;
  void Flush() override;
  TBitmap Shown() override;
  int Scale() const override { return scale_; }
  scale::TSize ClientSize() const { return {spec_.ClientWidth, spec_.ClientHeight}; }
  void SetIcon(const TBitmap& icon) override;
  void ControlText(int index, const TImage& control) override;
  // The window's number for a screen reader (access.h).
  int AccessId() const { return accessId_; }
  // Tells a screen reader where the window is now.
  void TellPlace();

  // Whether the program shows the window (the desktop may hide it all the same).
  bool ShownByProgram() const { return visible_; }
  // True when the program shows the window but the desktop hides it, by its own means (its
  // minimise box, say).
  bool HiddenByDesktop() const;

  // The SDL window, made on first need.
  SDL_Window* Window();
  // SDL's number of the window; 0 while it is not made (then it can have sent nothing).
  std::uint32_t WindowId() const;
  // A point of the window (screen pixels) in the form's own pixels.
  int ToForm(int screenPixels) const;
  // Shows the form at `s` screen pixels per pixel from now on: resizes the window, keeping its
  // top-left corner; the core is told to paint it again.
  void SetScale(int s);
  // Under a compositing window manager every picture is presented again a little later (see
  // Flush): when the next one is due, on NowNs()'s clock, or 0 for none.
  std::uint64_t RepeatDue() const;
  // Presents again what is due by `now`.
  void RepeatPresent(std::uint64_t now);

 private:
  // Makes the SDL window, hidden, at scale `s` (again, if there was one).
  void CreateSdlWindow(int s);
  void SetSizeLimits(bool growing);
  SDL_Surface* Surface();
  // The form-sized picture in the window's pixel format that is enlarged onto the window at a
  // scale above 1.
  SDL_Surface* Canvas();
  // Sends rectangles of the window's surface (in the form's pixels) to the screen.
  void Update(const std::vector<TRect>& rects);
  void ApplyIcon();

  backend::TWindowSpec spec_;
  int accessId_ = -1;
  int scale_ = 1;
  SDL_Window* window_ = nullptr;
  SDL_Surface* canvas_ = nullptr;  // only at a scale above 1
  bool visible_ = false;
  bool shownBefore_ = false;
  bool composited_ = false;  // a compositing window manager was running when it was shown
  struct TPresented {
    TRect rect;        // in the form's pixels
    std::uint64_t at;  // when it was presented last
    int repeats;       // since then
  };
  std::vector<TPresented> presented_;
  // What Present has painted and Flush not yet sent, in the form's pixels.
  TRect unpushed_{0, 0, 0, 0};
  TBitmap icon_{0, 0};
};

// Every window of the program, for fitting them onto the screen together and for the events.
std::vector<TSdlWindow*>& Windows();

// Throws std::runtime_error naming the SDL call that failed and SDL's reason for it.
[[noreturn]] void SdlFailed(const std::string& what);
// Starts SDL's video the way the toolkit needs it, once.  Throws std::runtime_error.
void EnsureVideo();
// True when there is no real screen (tests): no window manager will send focus changes.
bool Headless();
// Makes every window made or scaled from now on use scale `s` instead of the desktop's, whatever
// the video driver; 0 goes back to the desktop's.  For tests and benchmarks: the game never
// calls it.
void OverrideScale(int s);
// A window on a monitor of `dpi` (Windows' per-monitor dpi change).
void MonitorDpiChanged(TSdlWindow& window, int dpi);

}  // namespace tk::desktop
