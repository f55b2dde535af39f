// message_box_x11.h — the game's own message box on X11, shown as boundedly as its windows.
#pragma once

#include <X11/Xlib.h>

namespace tk::platform::x11 {

// Maps `window` (raised) and waits until the window system has shown it, asking again while it
// has not: the first time after a quarter of a second, then twice as long each time up to four
// seconds.  False when it still has not after 20 s: a desktop that refuses the window.
bool MapBounded(Display* display, Window window);

enum class TBoxResult {
  kDismissed,    // shown, and closed by the player
  kRefused,      // the desktop never showed it, however often it was asked
  kUnavailable,  // no box could be made (no display, no font): nothing was shown
  kEnded,        // a signal ended the game while the box was up, or before: nothing more shows
};

// A modal box on the X display of $DISPLAY with `text` (UTF-8, lines split at '\n') and one OK
// button, captioned `title`, over the window `parent` (None for none).  Return, Enter, Escape,
// Space, a click on OK and the close box close it, and so does SIGTERM or SIGINT, which is
// then handed on to the handler it had before.  Blocks until it is closed; the wait for the
// desktop to show it is bounded as MapBounded's.
TBoxResult ShowMessageBox(const char* title, const char* text, Window parent);

}  // namespace tk::platform::x11
