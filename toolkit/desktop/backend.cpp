// backend.cpp — the desktop platform on SDL2: video, the event queue, waits and message boxes.
#include <SDL.h>

#include <deque>
#include <stdexcept>
#include <vector>

#include "access.h"
#include "audio.h"
#include "desktop.h"
#include "input.h"
#include "platform.h"

namespace tk::desktop {
namespace {

// Waits this long or longer present again, on the way, what is due to be (see SleepUntil).
constexpr unsigned kRepeatInWaitsFromMs = 50;

std::uint16_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<std::uint16_t>(VK_F1 + key - SDLK_F1);
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::uint16_t>(0x30 + key - SDLK_0);
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::uint16_t>(0x41 + key - SDLK_a);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
    return static_cast<std::uint16_t>(0x61 + key - SDLK_KP_1);
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_TAB:
      return 0x09;
    case SDLK_ESCAPE:
      return 0x1B;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_UP:
      return 0x26;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_DOWN:
      return 0x28;
    case SDLK_KP_0:
      return 0x60;
    default:
      return 0;
  }
}

// A key as it went down, for the character it types; what the layout types comes apart, as text.
input::TKeyStroke StrokeOf(const SDL_Keysym& key) {
  input::TKeyStroke k;
  if (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) {
    k.Kind = input::TKeyStroke::kEnter;
  } else if (key.sym == SDLK_SPACE) {
    k.Kind = input::TKeyStroke::kSpace;
  } else if (key.sym >= SDLK_a && key.sym <= SDLK_z) {
    k.Kind = input::TKeyStroke::kLetter;
    k.Letter = static_cast<char>('A' + (key.sym - SDLK_a));
  }
  k.Shift = (key.mod & KMOD_SHIFT) != 0;
  k.Ctrl = (key.mod & KMOD_CTRL) != 0;
  k.Alt = (key.mod & KMOD_ALT) != 0;
  return k;
}

TShiftState ShiftOf(Uint16 mod) {
  TShiftState s;
  s.Shift = (mod & KMOD_SHIFT) != 0;
  s.Ctrl = (mod & KMOD_CTRL) != 0;
  s.Alt = (mod & KMOD_ALT) != 0;
  return s;
}

bool ButtonOf(Uint8 sdl, TMouseButton& button) {
  switch (sdl) {
    case SDL_BUTTON_LEFT:
      button = TMouseButton::mbLeft;
      return true;
    case SDL_BUTTON_RIGHT:
      button = TMouseButton::mbRight;
      return true;
    case SDL_BUTTON_MIDDLE:
      button = TMouseButton::mbMiddle;
      return true;
    default:
      return false;
  }
}

TSdlWindow* WindowWithId(std::uint32_t id) {
  if (id == 0) return nullptr;  // no window: a window not made yet reports 0 as well
  for (TSdlWindow* w : Windows()) {
    if (w->WindowId() == id) return w;
  }
  return nullptr;
}

// Presents again what is due to be (see TSdlWindow::Flush); returns when the next one is due,
// 0 for none.
std::uint64_t RepeatPresents() {
  const std::uint64_t now = platform::NowNs();
  std::uint64_t next = 0;
  for (TSdlWindow* w : Windows()) {
    if (const std::uint64_t due = w->RepeatDue(); due != 0 && due <= now) w->RepeatPresent(now);
    const std::uint64_t due = w->RepeatDue();
    if (due != 0 && (next == 0 || due < next)) next = due;
  }
  return next;
}

class TSdlPlatform final : public backend::TPlatform {
 public:
  void Start() override {
    EnsureVideo();
    PrepareTimers();
    // A screen reader reads windows on a real screen only: on the headless drivers (the unit
    // tests) no thread asks the bus.  One would still be starting when a short test ends, which
    // LeakSanitizer reports as the thread's own set-up lost.
    if (!Headless()) access::Start();
  }
  std::unique_ptr<backend::TWindow> MakeWindow(const backend::TWindowSpec& spec) override {
    return std::make_unique<TSdlWindow>(spec);
  }
  // A real desktop passes the focus on and tells us; the headless drivers do not.
  bool ReportsFocus() const override { return !Headless(); }

  backend::TEvent WaitEvent() override {
    Sound();
    SDL_Event e;
    while (pending_.empty()) {
      if (const std::uint64_t due = RepeatPresents()) {
        const std::uint64_t now = platform::NowNs();
        const int ms = due > now ? static_cast<int>((due - now + 999999) / 1000000) : 0;
        // Nothing came in time: what is due is presented, and the wait goes on.
        if (!SDL_WaitEventTimeout(&e, ms)) continue;
      } else if (!SDL_WaitEvent(&e)) {
        SdlFailed("SDL_WaitEvent");
      }
      Translate(e);
    }
    return Take();
  }
  void PumpEvents() override {
    // SDL_PollEvent reads the window system only when it reaches the marker it keeps in the
    // queue.  Called from a handler that the loop is running (autoplay runs inside the Space
    // key), it would find nothing new: a Space or a close pressed during a roll would wait one
    // more roll.  So the window system is read once, then what is queued is taken.
    SDL_PumpEvents();
  }
  bool NextEvent(backend::TEvent& out) override {
    SDL_Event e;
    while (pending_.empty() &&
           SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      Translate(e);
    }
    if (pending_.empty()) return false;
    out = Take();
    return true;
  }
  void FlushKeys() override {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTEDITING_EXT);
    std::erase_if(pending_, [](const backend::TEvent& e) {
      return e.Kind == backend::TEvent::evKeyPress || e.Kind == backend::TEvent::evKeyUp;
    });
    textCounts_ = true;
  }

  std::uint64_t NowNs() override { return platform::NowNs(); }
  void SleepUntil(std::uint64_t deadline, unsigned ms) override {
    Sound();
    PrepareTimers();
    // The long waits (a roll's press, autoplay's pause) present again what is due, on the way
    // and without moving the deadline: nothing else changes meanwhile.  The short steps of a
    // spin do not: under mutter an update of another part of the window in the middle of a
    // spin lets the screen show a reel half in its new picture.
    if (ms >= kRepeatInWaitsFromMs) {
      for (std::uint64_t due = RepeatPresents(); due != 0 && due < deadline;
           due = RepeatPresents()) {
        platform::SleepUntil(due);
      }
    }
    platform::SleepUntil(deadline);
  }

  void Announce(const std::string& text) override { access::Announce(text); }
  void SetTitle(const std::string& title) override { access::SetTitle(title); }

  bool MessageBox(const std::string& title, const std::string& text,
                  backend::TWindow* parent) override {
    Sound();
    if (!SDL_WasInit(SDL_INIT_VIDEO) || Headless()) return false;
    SDL_Window* owner = parent ? static_cast<TSdlWindow*>(parent)->Window() : nullptr;
    return platform::ShowMessageBox(title.c_str(), text.c_str(), owner);
  }

  // On the headless drivers nobody plays: the tests of the toolkit and the windows open no
  // sound device.
  void PrepareSound() override {
    if (!Headless()) audio::Prepare();
  }
  // A sound is asked for right after its picture was painted, and the picture goes to the
  // screen when the core next waits or sleeps: the sound goes to the device only then (not
  // when the core reads what came in meanwhile, which it does before it paints).
  // Handed over at once, it was heard before its picture showed whenever the game's thread
  // lost its core in between, the device's thread running ahead of it.
  void PlayClip(int clip, float level, float pitch) override {
    if (!Headless()) unheard_.push_back({clip, level, pitch, false});
  }
  void LoopClip(int clip, float level) override {
    if (!Headless()) unheard_.push_back({clip, level, 1, true});
  }
  void Silence() override {
    unheard_.clear();
    audio::Silence();
  }
  bool ReadSetting(const std::string& name, std::string& value) override {
    return settings::Read(name, value);
  }
  void WriteSetting(const std::string& name, const std::string& value) override {
    settings::Write(name, value);
  }

  std::string ExeFolder() override {
    std::string folder;
    if (char* base = SDL_GetBasePath()) {
      folder = base;
      SDL_free(base);
    } else {
      folder = std::string(".") + PathDelim;
    }
    if (folder.empty() || folder.back() != PathDelim) folder += PathDelim;
    return folder;
  }

 private:
  void PrepareTimers() {
    if (timersReady_) return;
    platform::PrepareTimers();
    timersReady_ = true;
  }
  backend::TEvent Take() {
    const backend::TEvent e = pending_.front();
    pending_.pop_front();
    return e;
  }
  // Queues the events the core takes for `e`: none for those it has no use for, one for each
  // character typed.
  void Translate(const SDL_Event& e);
  void Mouse(const SDL_MouseButtonEvent& b);
  // A screen reader's click: a left click at the control's centre.
  bool ScreenReaderClick(const SDL_Event& e);

  // The sounds of pictures painted but not yet on the screen (see PlayClip).
  void Sound() {
    for (const TUnheard& u : unheard_) {
      if (u.loop) {
        audio::Loop(u.clip, u.level);
      } else {
        audio::Play(u.clip, u.level, u.pitch);
      }
    }
    unheard_.clear();
  }

  std::deque<backend::TEvent> pending_;
  struct TUnheard {
    int clip;
    float level;
    float pitch;
    bool loop;
  };
  std::vector<TUnheard> unheard_;
  bool timersReady_ = false;
  bool haveRawTime_ = false;
  std::uint32_t rawTime_ = 0;
  // Whether the text the window system types for the latest key counts: not with Ctrl or Alt
  // held, where the key alone decides (X11 types "1" for Ctrl+1 and Alt+1, Windows nothing).
  bool textCounts_ = true;
  // A screen reader's clicks are timed a minute apart on a clock of their own, so that no two
  // make a double click.
  std::uint32_t clickTime_ = 0x80000000u;
};

bool TSdlPlatform::ScreenReaderClick(const SDL_Event& e) {
  using backend::TEvent;
  int form = 0, x = 0, y = 0;
  if (!access::ClickOf(e, form, x, y)) return false;
  for (TSdlWindow* w : Windows()) {
    if (w->AccessId() != form) continue;
    TEvent out;
    out.Window = w;
    out.X = x;
    out.Y = y;
    out.Kind = TEvent::evMouseDown;
    clickTime_ += 60000;
    out.Time = clickTime_;
    pending_.push_back(out);
    out.Kind = TEvent::evMouseUp;
    pending_.push_back(out);
  }
  return true;
}

void TSdlPlatform::Mouse(const SDL_MouseButtonEvent& b) {
  using backend::TEvent;
  TEvent out;
  if (!ButtonOf(b.button, out.Button)) return;
  TSdlWindow* window = WindowWithId(b.windowID);
  out.Kind = b.type == SDL_MOUSEBUTTONDOWN ? TEvent::evMouseDown : TEvent::evMouseUp;
  out.Window = window;
  // The press as the form sees it, in its own pixels.
  out.X = window ? window->ToForm(b.x) : b.x;
  out.Y = window ? window->ToForm(b.y) : b.y;
  out.Shift = ShiftOf(SDL_GetModState());
  if (out.Kind == TEvent::evMouseDown) {
    // The press's own time, not the time SDL read it: during a roll presses queue up for a
    // second.
    out.RawTime = haveRawTime_;
    out.Time = haveRawTime_ ? rawTime_ : b.timestamp;
    haveRawTime_ = false;
  }
  pending_.push_back(out);
}

void TSdlPlatform::Translate(const SDL_Event& e) {
  using backend::TEvent;
  TEvent out;
  switch (e.type) {
    case SDL_QUIT:
      out.Kind = TEvent::evQuit;
      break;
    case SDL_SYSWMEVENT: {
      std::uint32_t ms = 0;
      if (platform::PressTime(e, ms)) {
        haveRawTime_ = true;
        rawTime_ = ms;
      }
      if (platform::TRawKey k; platform::RawKey(e, k)) {
        access::Key({k.Press, k.Keysym, k.Keycode, k.State, k.Time, k.Text});
      }
      int dpi = 0;
      for (TSdlWindow* w : Windows()) {
        // A window not made yet is on no monitor.
        if (w->WindowId() != 0 && platform::DpiChanged(e, w->Window(), dpi)) {
          MonitorDpiChanged(*w, dpi);
        }
      }
      return;
    }
    case SDL_WINDOWEVENT:
      out.Window = WindowWithId(e.window.windowID);
      if (!out.Window) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          out.Kind = TEvent::evClose;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out.Kind = TEvent::evRepaint;
          break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: {
          // What the desktop did by its own means (a minimise box, the task bar), told by how
          // the window is now: the event may be old, or the echo of the program's own show or
          // hide.  A window the program hid stays hidden whatever it hears.
          const TSdlWindow& window = *static_cast<TSdlWindow*>(out.Window);
          if (!window.ShownByProgram()) return;
          out.Kind = window.HiddenByDesktop() ? TEvent::evHidden : TEvent::evShown;
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          access::FormActive(static_cast<TSdlWindow*>(out.Window)->AccessId(), true);
          out.Kind = TEvent::evFocus;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          access::FormActive(static_cast<TSdlWindow*>(out.Window)->AccessId(), false);
          return;
        case SDL_WINDOWEVENT_MOVED:
          static_cast<TSdlWindow*>(out.Window)->TellPlace();
          return;
        default:
          return;
      }
      break;
    case SDL_TEXTINPUT:
      if (!textCounts_) return;
      out.Kind = TEvent::evKeyPress;
      out.Window = WindowWithId(e.text.windowID);
      for (const char* p = e.text.text; *p; ++p) {
        // Only plain ASCII characters mean anything to the game.
        if (static_cast<unsigned char>(*p) >= 0x80) continue;
        out.Char = *p;
        pending_.push_back(out);
      }
      return;
    case SDL_KEYDOWN: {
      // The window system types no control characters as text (SDL drops them), so Enter and
      // every key with Ctrl or Alt held give the character the key itself types; the others
      // type theirs as the text that follows, by the keyboard's layout.
      const input::TKeyStroke key = StrokeOf(e.key.keysym);
      textCounts_ = !key.Ctrl && !key.Alt;
      if (textCounts_ && key.Kind != input::TKeyStroke::kEnter) return;
      out.Char = input::KeyChar(key);
      if (out.Char == 0) return;
      out.Kind = TEvent::evKeyPress;
      out.Window = WindowWithId(e.key.windowID);
      break;
    }
    case SDL_KEYUP:
      out.Kind = TEvent::evKeyUp;
      out.Window = WindowWithId(e.key.windowID);
      out.Key = VirtualKey(e.key.keysym.sym);
      out.Shift = ShiftOf(e.key.keysym.mod);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      Mouse(e.button);
      return;
    default:
      ScreenReaderClick(e);
      return;
  }
  pending_.push_back(out);
}

}  // namespace

void SdlFailed(const std::string& what) {
  // Some of SDL's refusals set no reason (a visual the X server does not have, say): the
  // player still reads what failed.
  const char* reason = SDL_GetError();
  throw std::runtime_error(what +
                           " failed: " + (reason && *reason ? reason : "SDL gave no reason"));
}

void EnsureVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;
  // Without this the window surface sits on OpenGL, which is far slower for small updates.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The click that activates a window is a click on it, as every desktop's own programs take
  // it: SDL would drop a press read within 10 ms of the window's focus, which is the press of the
  // roll button that brings the machine back from the pay table, or one of a row of presses
  // queued during a roll behind a change of focus.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  platform::PrepareVideoHints();
  audio::QuietSoundLibraries();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SdlFailed("SDL_Init");
  }
  platform::PrepareVideo();
}

bool Headless() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (SDL_strcmp(driver, "dummy") == 0 || SDL_strcmp(driver, "offscreen") == 0);
}

backend::TPlatform& ThePlatform() {
  static TSdlPlatform platform;
  return platform;
}

}  // namespace tk::desktop

namespace tk::backend {

TPlatform& Platform() {
  return desktop::ThePlatform();
}

}  // namespace tk::backend
