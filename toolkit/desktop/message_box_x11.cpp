// message_box_x11.cpp — the game's message box on X11: a small window of plain Xlib that asks
// the desktop again to show it, as the game's windows do, where SDL's maps once and then waits.
#include <SDL_config.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include "message_box_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tk::platform::x11 {
namespace {

// The X server's own bitmap fonts, as SDL's message boxes use them: every X server has them,
// and at 12 points they carry the Danish letters in any locale's font set.
constexpr char kFontSet[] = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";
// Where the server has no font set for the locale: one font of Latin-1 (which has æ, ø, å).
constexpr char kLatin1Font[] = "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1";
constexpr char kLastFont[] = "fixed";

constexpr int kPad = 10;        // around the text and the button
constexpr int kLineGap = 2;     // between lines of text
constexpr int kButtonPadY = 5;  // above and below the button's label
constexpr int kButtonMinWidth = 80;
// When the picture is put on the window again under a compositing window manager, after it was
// first painted.
constexpr int kRepeats = 2;
constexpr std::uint64_t kRepeatAfterMs[kRepeats] = {50, 400};

struct TRgb {
  unsigned short r, g, b;
};
// A dark ground with light text.
constexpr TRgb kGround{56, 54, 53};
constexpr TRgb kText{209, 207, 205};
constexpr TRgb kButtonFace{105, 102, 99};
constexpr TRgb kButtonPressed{80, 78, 76};
constexpr TRgb kButtonEdge{140, 135, 130};

// The user's locale while the box is up, so that the font set covers the user's letters; the
// program's own afterwards.
class TUserLocale {
 public:
  TUserLocale() {
    if (const char* current = std::setlocale(LC_ALL, nullptr)) saved_ = current;
    std::setlocale(LC_ALL, "");
  }
  ~TUserLocale() { std::setlocale(LC_ALL, saved_.empty() ? "C" : saved_.c_str()); }
  TUserLocale(const TUserLocale&) = delete;
  TUserLocale& operator=(const TUserLocale&) = delete;

 private:
  std::string saved_;
};

// UTF-8 as Latin-1, for a font of Latin-1 alone: what it lacks shows as '?'.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += u <= 0xFF ? static_cast<char>(u) : '?';
      i += 2;
    } else {
      out += '?';
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// The face the box writes in: a font set for the locale where the server has one (it takes
// UTF-8 as it is), else a single font.
class TFace {
 public:
  explicit TFace(Display* display) : display_(display) {
    if (XSupportsLocale()) {
      char** missing = nullptr;
      int count = 0;
      char* fallback = nullptr;
      set_ = XCreateFontSet(display, kFontSet, &missing, &count, &fallback);
      if (missing) XFreeStringList(missing);
    }
    if (set_) {
      const XFontSetExtents* extents = XExtentsOfFontSet(set_);
      ascent_ = -extents->max_logical_extent.y;
      height_ = extents->max_logical_extent.height;
      return;
    }
    font_ = XLoadQueryFont(display, kLatin1Font);
    if (!font_) font_ = XLoadQueryFont(display, kLastFont);
    if (font_) {
      ascent_ = font_->ascent;
      height_ = font_->ascent + font_->descent;
    }
  }
  ~TFace() {
    if (set_) XFreeFontSet(display_, set_);
    if (font_) XFreeFont(display_, font_);
  }
  TFace(const TFace&) = delete;
  TFace& operator=(const TFace&) = delete;

  bool Usable() const { return set_ || font_; }
  int Ascent() const { return ascent_; }
  int Height() const { return height_; }

  int Width(const std::string& text) const {
    if (set_) {
      XRectangle ink{}, logical{};
      Xutf8TextExtents(set_, text.data(), static_cast<int>(text.size()), &ink, &logical);
      return logical.width;
    }
    const std::string l = Latin1(text);
    return XTextWidth(font_, l.data(), static_cast<int>(l.size()));
  }

  void Draw(Drawable where, GC gc, int x, int baseline, const std::string& text) const {
    if (set_) {
      Xutf8DrawString(display_, where, set_, gc, x, baseline, text.data(),
                      static_cast<int>(text.size()));
      return;
    }
    const std::string l = Latin1(text);
    XSetFont(display_, gc, font_->fid);
    XDrawString(display_, where, gc, x, baseline, l.data(), static_cast<int>(l.size()));
  }

 private:
  Display* display_;
  XFontSet set_ = nullptr;
  XFontStruct* font_ = nullptr;
  int ascent_ = 0;
  int height_ = 0;
};

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines(1);
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += *p;
    }
  }
  return lines;
}

unsigned long Pixel(Display* display, const TRgb& rgb) {
  XColor colour{};
  colour.red = static_cast<unsigned short>(rgb.r * 257);
  colour.green = static_cast<unsigned short>(rgb.g * 257);
  colour.blue = static_cast<unsigned short>(rgb.b * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  const int screen = DefaultScreen(display);
  // A full colour map keeps the box legible: the ground black, the text white.
  if (!XAllocColor(display, DefaultColormap(display, screen), &colour)) {
    return rgb.r + rgb.g + rgb.b > 3 * 128 ? WhitePixel(display, screen)
                                           : BlackPixel(display, screen);
  }
  return colour.pixel;
}

// A player who ends the game (SIGTERM, or Ctrl+C where it was started) while a box is up ends
// it as at rest, where SDL turns the signal into a quit that the game's loop takes at once:
// the box is closed at the signal, no other box is shown after it, and the signal goes on to
// SDL's handler (or whatever handled it before) once the box is gone.
constexpr int kEnding[] = {SIGTERM, SIGINT};
// Written to at a signal, read by the box's wait: a signal may come on any of the game's
// threads, and only this wakes the one that waits.
int wakeRead = -1, wakeWrite = -1;
volatile std::sig_atomic_t caught = 0;
// Once a signal ended a box, the game is ending: no box is shown any more.
bool ending = false;

extern "C" void CatchEnding(int signal) {
  const int saved = errno;
  caught = signal;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(wakeWrite, &byte, 1);
  errno = saved;
}

class TSignalsEndTheBox {
 public:
  TSignalsEndTheBox() {
    if (wakeRead < 0) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
      wakeRead = ends[0];
      wakeWrite = ends[1];
    }
    struct sigaction catching {};
    catching.sa_handler = CatchEnding;
    sigemptyset(&catching.sa_mask);
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
      // A signal the game was started to ignore stays ignored.
      if (sigaction(kEnding[i], nullptr, &before_[i]) != 0 || before_[i].sa_handler == SIG_IGN) {
        continue;
      }
      installed_[i] = sigaction(kEnding[i], &catching, nullptr) == 0;
    }
  }
  ~TSignalsEndTheBox() {
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
      if (installed_[i]) sigaction(kEnding[i], &before_[i], nullptr);
    }
    if (const int signal = caught) {
      caught = 0;
      ending = true;
      // Handed on as if it came now: SDL's handler asks the game's loop to quit; without one
      // the signal ends the program as it would have at rest.
      raise(signal);
    }
  }
  TSignalsEndTheBox(const TSignalsEndTheBox&) = delete;
  TSignalsEndTheBox& operator=(const TSignalsEndTheBox&) = delete;

  // The descriptor that becomes readable at a signal; -1 where there is none.
  static int Wake() { return wakeRead; }
  static bool Caught() { return caught != 0; }

 private:
  struct sigaction before_[std::size(kEnding)]{};
  bool installed_[std::size(kEnding)] = {};
};

class TBox {
 public:
  TBox(Display* display, const TFace& face, const char* title, const char* text, Window parent)
      : display_(display), face_(face), lines_(Lines(text)) {
    int textWidth = 0;
    for (const std::string& line : lines_) textWidth = std::max(textWidth, face.Width(line));
    const int rows = static_cast<int>(lines_.size());
    button_.width =
        static_cast<unsigned short>(std::max(face.Width("OK") + 2 * kPad, kButtonMinWidth));
    button_.height = static_cast<unsigned short>(face.Height() + 2 * kButtonPadY);
    width_ = std::max(textWidth, static_cast<int>(button_.width)) + 2 * kPad;
    const int textHeight = rows * face.Height() + (rows - 1) * kLineGap;
    height_ = kPad + textHeight + kPad + button_.height + kPad;
    button_.x = static_cast<short>((width_ - button_.width) / 2);
    button_.y = static_cast<short>(height_ - kPad - button_.height);

    ground_ = Pixel(display, kGround);
    ink_ = Pixel(display, kText);
    face_pixel_ = Pixel(display, kButtonFace);
    pressed_pixel_ = Pixel(display, kButtonPressed);
    edge_ = Pixel(display, kButtonEdge);

    int x = 0, y = 0;
    Where(parent, x, y);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = ground_;
    attributes.border_pixel = ground_;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | StructureNotifyMask;
    const int screen = DefaultScreen(display);
    window_ =
        XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    // The copies of the picture need no word back: no GraphicsExpose or NoExpose events.
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, window_, GCGraphicsExposures, &values);
    XWindowAttributes created{};
    if (XGetWindowAttributes(display, window_, &created)) {
      picture_ =
          XCreatePixmap(display, window_, static_cast<unsigned>(width_),
                        static_cast<unsigned>(height_), static_cast<unsigned>(created.depth));
    }
    Describe(title, parent, x, y);
  }
  ~TBox() {
    if (picture_) XFreePixmap(display_, picture_);
    if (gc_) XFreeGC(display_, gc_);
    if (window_) XDestroyWindow(display_, window_);
    XFlush(display_);
  }
  TBox(const TBox&) = delete;
  TBox& operator=(const TBox&) = delete;

  bool Show() { return MapBounded(display_, window_); }

  // Handles the box's events until the player closes it, or a signal ends the game.
  void Run() {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom close = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    KeySym pressedKey = NoSymbol;
    bool pressedButton = false;
    // Under a compositing window manager the picture goes to the window twice more after it
    // was first painted, as the game's windows do: what it lost it then gets again.
    const bool composited = Composited();
    std::uint64_t paintedAt = 0;
    int repeats = 0;
    for (;;) {
      if (TSignalsEndTheBox::Caught()) return;
      int waitMs = -1;
      if (paintedAt != 0 && repeats < kRepeats) {
        const std::uint64_t due = paintedAt + kRepeatAfterMs[repeats] * 1000000ULL;
        const std::uint64_t now = Now();
        if (now >= due) {
          Present();
          ++repeats;
          continue;
        }
        waitMs = static_cast<int>((due - now) / 1000000 + 1);
      }
      if (!XPending(display_)) {
        // Asleep until the window system or a signal has something for the box.
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0},
                         {TSignalsEndTheBox::Wake(), POLLIN, 0}};
        if (poll(fds, fds[1].fd >= 0 ? 2 : 1, waitMs) > 0 && (fds[1].revents & POLLIN)) {
          char drained[16];
          while (read(fds[1].fd, drained, sizeof drained) > 0) {
          }
        }
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (e.xany.window != window_) continue;
      switch (e.type) {
        case Expose:
          if (e.xexpose.count == 0) {
            Draw(pressedButton);
            if (composited) {
              paintedAt = Now();
              repeats = 0;
            }
          }
          break;
        case KeyPress:
          pressedKey = XLookupKeysym(&e.xkey, 0);
          break;
        case KeyRelease: {
          // On the release of a key pressed here: the release of the key that closed a box
          // before must not close the next one.
          const KeySym key = XLookupKeysym(&e.xkey, 0);
          if (key == pressedKey && Closes(key)) return;
          pressedKey = NoSymbol;
          break;
        }
        case ButtonPress:
          if (e.xbutton.button == Button1 && OnButton(e.xbutton.x, e.xbutton.y)) {
            pressedButton = true;
            Draw(pressedButton);
          }
          break;
        case ButtonRelease:
          if (e.xbutton.button == Button1 && pressedButton) {
            if (OnButton(e.xbutton.x, e.xbutton.y)) return;
            pressedButton = false;
            Draw(pressedButton);
          }
          break;
        case ClientMessage:
          if (e.xclient.message_type == protocols && e.xclient.format == 32 &&
              static_cast<Atom>(e.xclient.data.l[0]) == close) {
            return;
          }
          break;
        case DestroyNotify:
          window_ = 0;
          return;
        default:
          break;
      }
    }
  }

 private:
  static std::uint64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
  }

  bool Composited() const {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, name, False)) != None;
  }

  static bool Closes(KeySym key) {
    return key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
  }

  bool OnButton(int x, int y) const {
    return x >= button_.x && y >= button_.y && x < button_.x + button_.width &&
           y < button_.y + button_.height;
  }

  // Centred over the parent where there is one, else on the screen.
  void Where(Window parent, int& x, int& y) const {
    const int screen = DefaultScreen(display_);
    int left = 0, top = 0;
    int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
    XWindowAttributes a{};
    Window child = 0;
    if (parent != None && XGetWindowAttributes(display_, parent, &a) &&
        XTranslateCoordinates(display_, parent, RootWindow(display_, screen), 0, 0, &left, &top,
                              &child)) {
      width = a.width;
      height = a.height;
    }
    x = std::max(0, left + (width - width_) / 2);
    y = std::max(0, top + (height - height_) / 2);
  }

  // What the window manager reads: the caption, a fixed size where it is put, a dialog of the
  // parent with one OK button, and the close box alone.
  void Describe(const char* title, Window parent, int x, int y) {
    XSizeHints* size = XAllocSizeHints();
    XWMHints* wm = XAllocWMHints();
    XClassHint* cls = XAllocClassHint();
    if (size) {
      size->flags = USPosition | PMinSize | PMaxSize | PWinGravity;
      size->x = x;
      size->y = y;
      size->min_width = size->max_width = width_;
      size->min_height = size->max_height = height_;
      size->win_gravity = NorthWestGravity;
    }
    if (wm) {
      wm->flags = InputHint | StateHint;
      wm->input = True;
      wm->initial_state = NormalState;
    }
    char name[] = "valmoro", klass[] = "Valmoro";
    if (cls) {
      cls->res_name = name;
      cls->res_class = klass;
    }
    Xutf8SetWMProperties(display_, window_, title, title, nullptr, 0, size, wm, cls);
    if (size) XFree(size);
    if (wm) XFree(wm);
    if (cls) XFree(cls);

    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const auto titleBytes = reinterpret_cast<const unsigned char*>(title);
    const int titleLength = static_cast<int>(std::strlen(title));
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, titleBytes, titleLength);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_ICON_NAME", False), utf8, 8,
                    PropModeReplace, titleBytes, titleLength);

    Atom close = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &close, 1);

    const long pid = static_cast<long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);

    const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
    if (parent != None) {
      XSetTransientForHint(display_, window_, parent);
      const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&modal), 1);
    }

    // The Motif hints, as the game's windows have them: functions move and close; decorations
    // border, title and menu.
    const long motif[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
    const Atom motifAtom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, window_, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
  }

  // Paints the box into its picture and puts that on the window in one piece: a compositing
  // window manager that loses an update (mutter does, most often the first after a window
  // shows) then loses all of it or nothing, never the text alone.
  void Draw(bool pressed) {
    Drawable to = picture_ ? picture_ : window_;
    XSetForeground(display_, gc_, ground_);
    XFillRectangle(display_, to, gc_, 0, 0, static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_));
    XSetForeground(display_, gc_, ink_);
    int baseline = kPad + face_.Ascent();
    for (const std::string& line : lines_) {
      face_.Draw(to, gc_, kPad, baseline, line);
      baseline += face_.Height() + kLineGap;
    }
    XSetForeground(display_, gc_, pressed ? pressed_pixel_ : face_pixel_);
    XFillRectangle(display_, to, gc_, button_.x, button_.y, button_.width, button_.height);
    XSetForeground(display_, gc_, edge_);
    XDrawRectangle(display_, to, gc_, button_.x, button_.y, button_.width - 1u,
                   button_.height - 1u);
    XSetForeground(display_, gc_, ink_);
    const int labelX = button_.x + (button_.width - face_.Width("OK")) / 2;
    face_.Draw(to, gc_, labelX, button_.y + kButtonPadY + face_.Ascent(), "OK");
    Present();
  }

  void Present() {
    if (picture_) {
      XCopyArea(display_, picture_, window_, gc_, 0, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_), 0, 0);
    }
    XFlush(display_);
  }

  Display* display_;
  const TFace& face_;
  std::vector<std::string> lines_;
  XRectangle button_{};
  int width_ = 0;
  int height_ = 0;
  unsigned long ground_ = 0, ink_ = 0, face_pixel_ = 0, pressed_pixel_ = 0, edge_ = 0;
  Window window_ = 0;
  Pixmap picture_ = 0;  // what the window shows; none where the server could not make one
  GC gc_ = nullptr;
};

// One display connection of the box's own, closed with it: the box's events never mix with
// the game's, which wait in SDL's connection until the box is closed.
class TConnection {
 public:
  TConnection() : display_(XOpenDisplay(nullptr)) {}
  ~TConnection() {
    if (display_) XCloseDisplay(display_);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

}  // namespace

TBoxResult ShowMessageBox(const char* title, const char* text, Window parent) {
  if (ending) return TBoxResult::kEnded;
  const TSignalsEndTheBox signals;
  const TUserLocale locale;
  const TConnection connection;
  Display* display = connection.get();
  if (!display) return TBoxResult::kUnavailable;
  const TFace face(display);
  if (!face.Usable()) return TBoxResult::kUnavailable;
  TBox box(display, face, title, text, parent);
  if (!box.Show()) return TBoxResult::kRefused;
  box.Run();
  return TSignalsEndTheBox::Caught() ? TBoxResult::kEnded : TBoxResult::kDismissed;
}

}  // namespace tk::platform::x11
#endif
