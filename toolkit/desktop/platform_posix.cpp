// platform_posix.cpp — Linux and other Unix desktops, with X11 window-manager details.
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "platform.h"
#include "scale.h"
#include "toolkit.h"
#if defined(SDL_VIDEO_DRIVER_X11)
#include "message_box_x11.h"
#endif

namespace tk {
const char PathDelim = '/';
}

namespace tk::platform {
namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
bool X11Of(SDL_Window* window, Display*& display, Window& xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return display != nullptr;
}

// One property of a window as Xlib hands it over (at most `longs` 32-bit units of it), freed
// with the reading.  `data` is null when there was none or it could not be read.
class TProperty {
 public:
  TProperty(Display* display, Window window, Atom property, long longs, Atom wanted) {
    unsigned long after = 0;
    if (XGetWindowProperty(display, window, property, 0, longs, False, wanted, &type, &format,
                           &items, &after, &data) != Success) {
      data = nullptr;
    }
  }
  ~TProperty() {
    if (data) XFree(data);
  }
  TProperty(const TProperty&) = delete;
  TProperty& operator=(const TProperty&) = delete;

  Atom type = None;
  int format = 0;
  unsigned long items = 0;  // of `format` bits each; Xlib hands 32-bit items over as longs
  unsigned char* data = nullptr;
};

bool HasProperty(Display* display, Window window, Atom property) {
  const TProperty p(display, window, property, 4, AnyPropertyType);
  return p.data && p.type != None && p.items > 0;
}

// Gdk/WindowScalingFactor as the screen's XSETTINGS manager (GNOME, Xfce, Cinnamon, or
// xsettingsd) serves it.
std::optional<int> XSettingsScale(Display* display) {
  char selection[32];
  std::snprintf(selection, sizeof selection, "_XSETTINGS_S%d", DefaultScreen(display));
  char* names[] = {selection, const_cast<char*>("_XSETTINGS_SETTINGS")};
  Atom atoms[2] = {None, None};
  if (!XInternAtoms(display, names, 2, False, atoms)) return std::nullopt;
  const Window owner = XGetSelectionOwner(display, atoms[0]);
  if (owner == None) return std::nullopt;
  // Real settings are a few kilobytes; anything beyond 64 KB is not read.
  constexpr long kMaxLongs = 16384;
  // The manager may quit meanwhile: its vanished window is an error the toolkit survives.
  const TProperty p(display, owner, atoms[1], kMaxLongs, atoms[1]);
  if (!p.data || p.type != atoms[1] || p.format != 8) return std::nullopt;
  return scale::FromXSettings({p.data, static_cast<std::size_t>(p.items)});
}
#endif

}  // namespace

void PrepareTimers() {
#if defined(__linux__)
  // The default slack of 50 us, paid on every 5 ms reel step, would make a roll visibly late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

std::uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
}

void SleepUntil(std::uint64_t deadline) {
  const timespec until{static_cast<time_t>(deadline / 1000000000ULL),
                       static_cast<long>(deadline % 1000000000ULL)};
  // An absolute deadline: an interrupted sleep resumes without drifting.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

#if defined(SDL_VIDEO_DRIVER_X11)
XErrorHandler previousXErrorHandler = nullptr;

// The window manager destroys a window's frame when the window is hidden, and SDL may still ask
// about the frame it knew a moment ago.  Xlib's default answer to that BadWindow is to end the
// program; a vanished window is no reason for the game to stop.
int SurviveVanishedWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return previousXErrorHandler ? previousXErrorHandler(display, error) : 0;
}
#endif

void PrepareVideo() {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && SDL_strcmp(driver, "x11") == 0 && !previousXErrorHandler) {
    previousXErrorHandler = XSetErrorHandler(SurviveVanishedWindows);
  }
#endif
}

bool PrioritiseSoundThread() {
  // Round robin at the bottom of the real-time range: above every ordinary thread, below the
  // sound server's own (PulseAudio's at 5, PipeWire's higher still), which must take the sound
  // from it.  Refused to a user without the right to it, as most are: SDL has given the thread
  // the highest ordinary priority it could then.
  sched_param param{};
  param.sched_priority = std::max(1, sched_get_priority_min(SCHED_RR));
  return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

void PrepareVideoHints() {}

int DesktopScale(SDL_Window* probe) {
  // What X clients are told.  A Wayland compositor enlarges a surface that does not say it is
  // drawn at the output's scale, so drawing larger there would enlarge twice.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || SDL_strcmp(driver, "x11") != 0) return 1;
  // The user's own choice comes first, and needs no window.
  const char* gdkScale = std::getenv("GDK_SCALE");
  const std::optional<int> chosen = gdkScale ? scale::FromFactorText(gdkScale) : std::nullopt;
  if (chosen) return *chosen;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!probe) return 0;
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(probe, display, xwindow)) return 1;
  // Xlib read the root window's RESOURCE_MANAGER when SDL opened the display.
  const char* resources = XResourceManagerString(display);
  return scale::Choose(std::nullopt, XSettingsScale(display),
                       resources ? scale::FromResources(resources) : std::nullopt);
#else
  (void)probe;
  return 1;
#endif
}

bool ScalePerMonitor() {
  return false;
}

bool DpiChanged(const SDL_Event&, SDL_Window*, int&) {
  return false;
}

bool PressTime(const SDL_Event& event, std::uint32_t& ms) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg) return false;
  const SDL_SysWMmsg& msg = *event.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != ButtonPress) return false;
  const XButtonEvent& press = msg.msg.x11.event.xbutton;
  // Buttons 4 to 7 are the wheel, which SDL does not report as presses.
  if (press.button >= 4 && press.button <= 7) return false;
  ms = static_cast<std::uint32_t>(press.time);
  return true;
#else
  (void)event;
  (void)ms;
  return false;
#endif
}

bool RawKey(const SDL_Event& event, TRawKey& key) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg) return false;
  const SDL_SysWMmsg& msg = *event.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_X11) return false;
  const int type = msg.msg.x11.event.type;
  if (type != KeyPress && type != KeyRelease) return false;
  XKeyEvent x = msg.msg.x11.event.xkey;
  KeySym keysym = NoSymbol;
  key = TRawKey{};
  const int n = XLookupString(&x, key.Text, sizeof key.Text - 1, &keysym, nullptr);
  key.Text[n > 0 ? n : 0] = 0;
  key.Press = type == KeyPress;
  key.Keysym = static_cast<unsigned>(keysym);
  key.Keycode = x.keycode;
  key.State = x.state;
  key.Time = static_cast<std::uint32_t>(x.time);
  return true;
#else
  (void)event;
  (void)key;
  return false;
#endif
}

void OfferOnlyMoveAndClose(SDL_Window* window, bool /*toolWindow*/) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return;
  // The Motif hints: functions move and close; decorations border, title and menu.
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } hints = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, xwindow, atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hints), 5);
  XFlush(display);
#else
  (void)window;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

bool HasWindowManager(Display* display) {
  return HasProperty(display, DefaultRootWindow(display),
                     XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
}

// Whether the window manager lists `name` among the EWMH features it supports.
bool Supports(Display* display, const char* name) {
  const Atom wanted = XInternAtom(display, name, False);
  const TProperty p(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_SUPPORTED", False), 4096, XA_ATOM);
  if (!p.data || p.format != 32) return false;
  const Atom* atoms = reinterpret_cast<const Atom*>(p.data);
  return std::find(atoms, atoms + p.items, wanted) != atoms + p.items;
}

bool ReadExtents(Display* display, Window window, int extents[4]) {
  const TProperty p(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 4,
                    XA_CARDINAL);
  if (!p.data || p.format != 32 || p.items != 4) return false;
  const long* values = reinterpret_cast<const long*>(p.data);
  for (int i = 0; i < 4; ++i) extents[i] = static_cast<int>(values[i]);
  return true;
}

// Waits until done() holds or `ms` milliseconds have passed; returns done()'s last answer.
// It blocks on the X connection, leaving every event in Xlib's queue for SDL: the window
// manager's answer comes as an event (a property change, a configure notice).
template <typename Done>
bool WaitUntil(Display* display, unsigned ms, Done done) {
  const std::uint64_t deadline = NowNs() + std::uint64_t{ms} * 1000000;
  for (;;) {
    const int queued = XEventsQueued(display, QueuedAlready);
    if (done()) return true;
    const std::uint64_t now = NowNs();
    if (now >= deadline) return false;
    XFlush(display);
    // The answer may have been read along with the last reply, where poll cannot see it.
    if (XEventsQueued(display, QueuedAlready) != queued) continue;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>((deadline - now) / 1000000 + 1));
    XEventsQueued(display, QueuedAfterReading);
  }
}

// Where the window's client area lies on the screen.
bool RootPosition(Display* display, Window window, int& x, int& y) {
  Window child = 0;
  return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) !=
         0;
}

bool Mapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state != IsUnmapped;
}

// How long a window manager may take to show a window before it is asked again (the first time,
// then twice as long each time up to the most), and before the desktop counts as refusing it.
constexpr unsigned kShowAskAgainMs = 250;
constexpr unsigned kShowAskAgainMaxMs = 4000;
constexpr unsigned kShowLimitMs = 20000;
// How long a window manager that lists _NET_REQUEST_FRAME_EXTENTS is given to answer it.  The
// answer only chooses between two ways of centring that both come out right where they are
// taken (see CentreFrame): openbox, xfwm4 and metacity answer within a few milliseconds even on
// a busy core, mutter now and then only after a fifth of a second, fluxbox never.
constexpr unsigned kExtentsAnswerMs = 100;

// Asks the window manager to place the window at x, y as `gravity` reads it (ICCCM 4.1.2.3):
// north-west gravity puts the frame's top-left corner there, centre gravity puts the frame's
// centre where the centre of a client at x, y would be.  openbox, mutter, kwin_x11, xfwm4,
// metacity and fluxbox all read north-west gravity so; all but openbox read centre gravity so
// too (openbox puts such a frame nearly a caption's height too low).  Static gravity, the client
// itself at x, y, they all read alike for a window not yet shown as well, but it needs the
// frame's size as much as north-west does.
void RequestPosition(Display* display, Window window, int x, int y, int gravity) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, hints, &supplied)) hints->flags = 0;
    // With PPosition, a position the program chose by itself, mutter reads the gravity otherwise.
    hints->flags = (hints->flags & ~PPosition) | USPosition | PWinGravity;
    hints->x = x;
    hints->y = y;
    hints->win_gravity = gravity;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
  }
  XMoveWindow(display, window, x, y);
}

// Asks the window manager for the frame it is going to give a hidden window; false where it
// does not answer such questions.  The answer comes as a property of the window.
bool RequestExtents(Display* display, Window window) {
  if (!Supports(display, "_NET_REQUEST_FRAME_EXTENTS")) return false;
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  return true;
}

// The frame the window manager is going to give a hidden window, where it tells it in advance.
// Usually the answer to the question asked when the window was made is in by now; if not, the
// question is asked again, as a window manager answers each one the same.
bool ExtentsInAdvance(Display* display, Window window, int extents[4]) {
  if (ReadExtents(display, window, extents)) return true;
  if (!RequestExtents(display, window)) return false;
  return WaitUntil(display, kExtentsAnswerMs,
                   [&] { return ReadExtents(display, window, extents); });
}

}  // namespace
#endif

// The window manager frames a window only once it is mapped, but it reads the position that a
// hidden window asks for by the window's gravity (ICCCM), so every window is placed before it
// is shown.
bool PlacesWhileHidden() {
  return true;
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
// A desktop that let a window of the game go unshown through every request of MapBounded
// refuses the game's windows: the next one is not waited for again.
bool desktopRefuses = false;
}  // namespace

bool x11::MapBounded(Display* display, Window window) {
  if (Mapped(display, window)) return true;
  if (desktopRefuses) return false;
  // SDL maps a window and then waits for it to be mapped, for good.  A window manager may let a
  // map request go by (openbox does in the moment after it announces itself, where a game
  // started with the session meets it), so the toolkit maps the window itself, asks again
  // while nothing happens, and gives up only after a time no desktop that works would take.
  const std::uint64_t giveUp = NowNs() + std::uint64_t{kShowLimitMs} * 1000000;
  unsigned ask = kShowAskAgainMs;
  for (;;) {
    XMapRaised(display, window);
    if (WaitUntil(display, ask, [&] { return Mapped(display, window); })) return true;
    const std::uint64_t now = NowNs();
    if (now >= giveUp) {
      desktopRefuses = true;
      return false;
    }
    ask = static_cast<unsigned>(std::min<std::uint64_t>(
        {std::uint64_t{ask} * 2, kShowAskAgainMaxMs, (giveUp - now) / 1000000 + 1}));
  }
}
#endif

bool ShowMessageBox(const char* title, const char* text, SDL_Window* parent) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // SDL's box on X11 maps its window once and then waits for it for good; the toolkit's own
  // asks again as the windows do.  A box the desktop never shows leaves the message to the
  // error output, and the window shown next is not waited for again: the game ends as it does
  // on a desktop that refuses its windows.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && SDL_strcmp(driver, "x11") == 0) {
    Display* display = nullptr;
    Window owner = None;
    if (!parent || !X11Of(parent, display, owner)) owner = None;
    switch (x11::ShowMessageBox(title, text, owner)) {
      case x11::TBoxResult::kDismissed:
        return true;
      case x11::TBoxResult::kRefused:
      case x11::TBoxResult::kEnded:  // the player ended the game before answering it
        return false;
      case x11::TBoxResult::kUnavailable:
        break;  // nothing was shown: SDL's box has its own ways to try
    }
  }
#endif
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, parent) == 0;
}

bool ShowWindowBounded(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return true;
  return x11::MapBounded(display, xwindow);
#else
  (void)window;
  return true;
#endif
}

bool Composited(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
#else
  (void)window;
  return false;
#endif
}

void AskFrameExtents(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow) || Mapped(display, xwindow) || !HasWindowManager(display))
    return;
  if (RequestExtents(display, xwindow)) XFlush(display);
#else
  (void)window;
#endif
}

bool CentreFrame(SDL_Window* window, int screenLeft, int screenTop, int screenWidth,
                 int screenHeight) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow) || Mapped(display, xwindow)) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  int e[4] = {0, 0, 0, 0};
  if (!HasWindowManager(display) || ExtentsInAdvance(display, xwindow, e)) {
    // The frame is known (none without a window manager): its top-left corner is given.
    RequestPosition(display, xwindow, screenLeft + (screenWidth - width - e[0] - e[1]) / 2,
                    screenTop + (screenHeight - height - e[2] - e[3]) / 2, NorthWestGravity);
  } else {
    // Centre gravity puts the frame's centre where the centre of the client would be, so the
    // centred client rectangle centres a frame of any size.
    RequestPosition(display, xwindow, screenLeft + (screenWidth - width) / 2,
                    screenTop + (screenHeight - height) / 2, CenterGravity);
  }
  XFlush(display);
  return true;
#else
  (void)window;
  (void)screenLeft;
  (void)screenTop;
  (void)screenWidth;
  (void)screenHeight;
  return false;
#endif
}

bool OuterRect(SDL_Window* window, int& left, int& top, int extents[4]) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  int x = 0, y = 0;
  if (!RootPosition(display, xwindow, x, y)) return false;
  if (!ReadExtents(display, xwindow, extents))
    extents[0] = extents[1] = extents[2] = extents[3] = 0;
  left = x - extents[0];
  top = y - extents[2];
  return true;
#else
  (void)window;
  (void)left;
  (void)top;
  (void)extents;
  return false;
#endif
}

bool MoveFrame(SDL_Window* window, int left, int top) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  RequestPosition(display, xwindow, left, top, NorthWestGravity);
  if (!Mapped(display, xwindow) || !HasWindowManager(display)) {
    XFlush(display);
    return true;
  }
  // A shown window is moved by the window manager, in its own time: wait until it has, so
  // that what the form reads next is where the window really is.
  WaitUntil(display, 250, [&] {
    int x = 0, y = 0, e[4] = {0, 0, 0, 0};
    if (!RootPosition(display, xwindow, x, y)) return true;  // gone: nothing to wait for
    ReadExtents(display, xwindow, e);
    return x - e[0] == left && y - e[2] == top;
  });
  return true;
#else
  (void)window;
  (void)left;
  (void)top;
  return false;
#endif
}

}  // namespace tk::platform
