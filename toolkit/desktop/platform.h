// platform.h — what differs between the desktops the game runs on; one source file per desktop.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

namespace tk::platform {

// Makes short sleeps precise; called once before the first sleep.
void PrepareTimers();
// A monotonic clock in nanoseconds.
std::uint64_t NowNs();
// Blocks until NowNs() reaches `deadline` as exactly as the system allows, handling nothing.
void SleepUntil(std::uint64_t deadline);

// Called on a sound device's own thread as it starts to play: where the system allows it, the
// thread then runs ahead of every ordinary one, so that a busy machine does not leave the
// device without its next few milliseconds of sound.  False where it stays as it was.
bool PrioritiseSoundThread();

// Called once before video starts: settings SDL reads only then.
void PrepareVideoHints();
// Called once after video is up: asks for the raw window-system events the toolkit needs and
// makes the window system's own errors survivable.
void PrepareVideo();
// When `event` is the raw form of a mouse press, stores the press's true time in milliseconds
// (the window system's clock) and returns true.
bool PressTime(const SDL_Event& event, std::uint32_t& ms);

// A key pressed or released, as the window system has it, for a screen reader's own commands.
struct TRawKey {
  bool Press = false;
  unsigned Keysym = 0;   // X11's, with the modifiers applied
  unsigned Keycode = 0;  // the hardware's
  unsigned State = 0;    // the modifiers
  std::uint32_t Time = 0;
  char Text[8] = {};  // what it types, UTF-8 as the window system gives it
};
// When `event` is the raw form of a key's press or release, stores it and returns true.
bool RawKey(const SDL_Event& event, TRawKey& key);

// The scale the desktop asks for (screen pixels per pixel of a form), at least 1; 0 when it can
// only be asked through a window of the program and `probe` is null.
int DesktopScale(SDL_Window* probe);
// True when each monitor has a scale of its own, so that it is asked again for every window.
bool ScalePerMonitor();
// When `event` tells that `window` moved to a monitor of another dpi, stores that dpi.
bool DpiChanged(const SDL_Event& event, SDL_Window* window, int& dpi);

// A fixed-size window: asks the window manager for move and close only; a tool window (the pay
// table) for the small caption of one as well.
void OfferOnlyMoveAndClose(SDL_Window* window, bool toolWindow);
// True when a hidden window can be put where it belongs, frame included, before it is first
// shown, so that nobody sees it appear in one place and jump to another.
bool PlacesWhileHidden();
// Maps a hidden window and waits until the window system has shown it, asking again while it
// has not; false when it never did (a desktop that refuses the window).  Bounded: it never
// hangs the game.
bool ShowWindowBounded(SDL_Window* window);

// A modal message box with one OK button over `parent` (may be null); false when the desktop
// did not show it, so that the message has to go elsewhere.  Never hangs the game.
bool ShowMessageBox(const char* title, const char* text, SDL_Window* parent);

// True when a compositing manager draws the screen of the window.
bool Composited(SDL_Window* window);

// Asks, for a window just made and still hidden, what frame the window manager is going to give
// it, without waiting for the answer: the window manager answers while the program goes on
// making its forms, and CentreFrame finds the answer there.
void AskFrameExtents(SDL_Window* window);

// Placement by the frame as the desktop draws it.  Extents are left, right, top, bottom in
// screen pixels.  Each returns false where the platform leaves placement to SDL.
//
// Centres the frame a hidden window is going to get on the screen rectangle, where the window
// manager frames it only once shown.
bool CentreFrame(SDL_Window* window, int screenLeft, int screenTop, int screenWidth,
                 int screenHeight);
// The window's frame as the window system has it now: its top-left corner and its extents
// (all zero without a frame).
bool OuterRect(SDL_Window* window, int& left, int& top, int extents[4]);
// Puts the frame's top-left corner at left, top; for a shown window, waits boundedly until the
// window manager has moved it there.
bool MoveFrame(SDL_Window* window, int left, int top);

}  // namespace tk::platform
