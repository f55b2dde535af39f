// application.cpp — the application object: start-up, the message loop, services for the game.
#include <SDL.h>

#include <cstdlib>
#include <iostream>

#include "input.h"
#include "platform.h"
#include "window.h"

namespace tk {

TApplication* Application = nullptr;

namespace {

// Waits this long or longer present again, on the way, what is due to be (see Sleep).
constexpr unsigned kRepeatInWaitsFromMs = 50;

// State shared by every form of the program.
struct TDesktop {
  TForm* active = nullptr;      // the active one of the program's windows
  bool refusesWindows = false;  // it did not show a window of ours
};

TDesktop& Desktop() {
  static TDesktop desktop;
  return desktop;
}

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

}  // namespace

namespace detail {

void EnsureVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;
  // Without this the window surface sits on OpenGL, which is far slower for small updates.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  platform::PrepareVideoHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    detail::SdlFailed("SDL_Init");
  }
  platform::PrepareVideo();
}

bool Headless() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (SDL_strcmp(driver, "dummy") == 0 || SDL_strcmp(driver, "offscreen") == 0);
}

void FormActivated(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active == &form) return;
  d.active = &form;
  form.DoActivate();
}

void FormHidden(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active != &form) return;
  // A real desktop passes the focus on and tells us; without one, the main form takes it.
  if (Headless() && Application && Application->MainForm() && Application->MainForm() != &form &&
      Application->MainForm()->Visible()) {
    FormActivated(*Application->MainForm());
  }
}

void FormGone(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active == &form) d.active = nullptr;
}

void WindowRefused() {
  Desktop().refusesWindows = true;
}

}  // namespace detail

struct TApplication::Impl {
  std::vector<std::unique_ptr<TForm>> forms;
  TMessageSink sink;
  TRandomGenerator random;
  bool terminated = false;
  bool timersReady = false;
  input::TPacer pacer;
  std::uint64_t lastDeadline = 0;  // of the latest Sleep
  input::TDoubleClicks doubleClicks;
  bool haveRawTime = false;
  std::uint32_t rawTime = 0;

  TForm* FormWithWindow(std::uint32_t windowId) const {
    if (windowId == 0) return nullptr;  // no window: a form not made yet reports 0 as well
    for (const auto& f : forms) {
      if (f->Platform().WindowId() == windowId) return f.get();
    }
    return nullptr;
  }

  TForm* FormOf(std::uint32_t windowId) const {
    if (TForm* form = FormWithWindow(windowId)) return form;
    // Events made up without a window (or for one that is gone) go to the active form.
    TForm* active = Desktop().active;
    for (const auto& f : forms) {
      if (f.get() == active) return active;
    }
    return nullptr;
  }

  void Handle(const SDL_Event& e);
  void MouseDown(const SDL_MouseButtonEvent& b);
  void PaintPending() {
    for (const auto& f : forms) f->Platform().PaintPending();
  }
  void Push() {
    for (const auto& f : forms) f->Platform().Push();
  }
  // Presents again what is due to be (see TForm::Impl::Push); returns when the next one is
  // due, 0 for none.
  std::uint64_t RepeatPresents() {
    const std::uint64_t now = platform::NowNs();
    std::uint64_t next = 0;
    for (const auto& f : forms) {
      TForm::Impl& w = f->Platform();
      if (const std::uint64_t due = w.RepeatDue(); due != 0 && due <= now) w.RepeatPresent(now);
      const std::uint64_t due = w.RepeatDue();
      if (due != 0 && (next == 0 || due < next)) next = due;
    }
    return next;
  }
  void PrepareTimers() {
    if (timersReady) return;
    platform::PrepareTimers();
    timersReady = true;
  }
};

void TApplication::Impl::MouseDown(const SDL_MouseButtonEvent& b) {
  TMouseButton button;
  if (!ButtonOf(b.button, button)) return;
  TForm* form = FormOf(b.windowID);
  // The press's own time, not the time SDL read it: during a roll presses queue up for a second.
  const bool raw = haveRawTime;
  const std::uint32_t time = raw ? rawTime : b.timestamp;
  haveRawTime = false;
  // The press as the form sees it, in its own pixels; the double-click distance grows with the
  // window.
  const int x = form ? form->Platform().ToForm(b.x) : b.x;
  const int y = form ? form->Platform().ToForm(b.y) : b.y;
  const bool doubleClick = doubleClicks.Press(b.windowID, b.button, time, raw, x, y);
  if (form) form->DoMouseDown(x, y, button, ShiftOf(SDL_GetModState()), doubleClick);
}

void TApplication::Impl::Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      if (!forms.empty()) forms.front()->Close();
      break;
    case SDL_SYSWMEVENT: {
      std::uint32_t ms = 0;
      if (platform::PressTime(e, ms)) {
        haveRawTime = true;
        rawTime = ms;
      }
      int dpi = 0;
      for (const auto& f : forms) {
        // A form whose window is not made yet is on no monitor.
        SDL_Window* window = f->Platform().window;
        if (window && platform::DpiChanged(e, window, dpi)) {
          detail::MonitorDpiChanged(*f, dpi);
        }
      }
      break;
    }
    case SDL_WINDOWEVENT: {
      TForm* form = FormWithWindow(e.window.windowID);
      if (!form) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          form->Close();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_SHOWN:
          form->Platform().InvalidateAll();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          if (form->Visible()) detail::FormActivated(*form);
          break;
        default:
          break;
      }
      break;
    }
    case SDL_TEXTINPUT:
      if (TForm* form = FormOf(e.text.windowID)) {
        for (const char* p = e.text.text; *p; ++p) {
          // Only plain ASCII characters mean anything to the game.
          if (static_cast<unsigned char>(*p) < 0x80) form->DoKeyPress(*p);
        }
      }
      break;
    case SDL_KEYDOWN:
      if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
        if (TForm* form = FormOf(e.key.windowID)) form->DoKeyPress('\r');
      }
      break;
    case SDL_KEYUP:
      if (TForm* form = FormOf(e.key.windowID)) {
        form->DoKeyUp(VirtualKey(e.key.keysym.sym), ShiftOf(e.key.keysym.mod));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      MouseDown(e.button);
      break;
    case SDL_MOUSEBUTTONUP: {
      TMouseButton button;
      if (!ButtonOf(e.button.button, button)) break;
      if (TForm* form = FormOf(e.button.windowID)) {
        const TForm::Impl& w = form->Platform();
        form->DoMouseUp(w.ToForm(e.button.x), w.ToForm(e.button.y), button,
                        ShiftOf(SDL_GetModState()));
      }
      break;
    }
    default:
      break;
  }
}

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {
  if (!Application) Application = this;
}

TApplication::~TApplication() {
  // The newest forms go first; the main form last.
  while (!impl_->forms.empty()) impl_->forms.pop_back();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  detail::EnsureVideo();
  impl_->PrepareTimers();
}

TForm* TApplication::MainForm() const {
  return impl_->forms.empty() ? nullptr : impl_->forms.front().get();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  impl_->forms.push_back(std::move(form));
}

void TApplication::Run() {
  TForm* main = MainForm();
  if (!main) return;
  if (!impl_->terminated) main->Show();
  SDL_Event e;
  while (!impl_->terminated) {
    impl_->PaintPending();
    impl_->Push();
    if (const std::uint64_t due = impl_->RepeatPresents()) {
      const std::uint64_t now = platform::NowNs();
      const int ms = due > now ? static_cast<int>((due - now + 999999) / 1000000) : 0;
      // Nothing came in time: the loop presents what is due.
      if (!SDL_WaitEventTimeout(&e, ms)) continue;
    } else if (!SDL_WaitEvent(&e)) {
      detail::SdlFailed("SDL_WaitEvent");
    }
    impl_->Handle(e);
    while (!impl_->terminated && SDL_PollEvent(&e)) impl_->Handle(e);
  }
  for (const auto& f : impl_->forms) f->Hide();
}

void TApplication::Terminate() {
  impl_->terminated = true;
}
bool TApplication::Terminated() const {
  return impl_->terminated;
}

void TApplication::FlushKeyboard() {
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTEDITING_EXT);
}

void TApplication::SetMessageSink(TMessageSink sink) {
  impl_->sink = std::move(sink);
}

void TApplication::SetIcon(const TPicture& icon) {
  detail::ProgramIcon().Assign(icon);
  for (const auto& f : impl_->forms) f->Platform().SetIcon(icon);
}

void TApplication::Sleep(unsigned ms) {
  impl_->PrepareTimers();
  impl_->lastDeadline = impl_->pacer.Deadline(platform::NowNs(), ms);
  impl_->Push();
  // The long waits (a roll's press, autoplay's pause) present again what is due, on the way and
  // without moving the deadline: nothing else changes meanwhile.  The short steps of a spin do
  // not: under mutter an update of another part of the window in the middle of a spin lets the
  // screen show a reel half in its new picture.
  if (ms >= kRepeatInWaitsFromMs) {
    for (std::uint64_t due = impl_->RepeatPresents(); due != 0 && due < impl_->lastDeadline;
         due = impl_->RepeatPresents()) {
      platform::SleepUntil(due);
    }
  }
  platform::SleepUntil(impl_->lastDeadline);
}

void TApplication::Announce(const std::string&) {}  // see TForm::Impl::TextChanged

void TApplication::Randomize() {
  impl_->random.Randomize();
}
int TApplication::Random(int n) {
  return impl_->random.Random(n);
}

void TApplication::ProcessMessages() {
  // SDL_PollEvent reads the window system only when it reaches the marker it keeps in the
  // queue.  Called from a handler that the loop's own SDL_PollEvent is running (autoplay runs
  // inside the Space key), it would find nothing new: a Space or a close pressed during a roll
  // would wait one more roll.  So read the window system once, then take what is queued.
  SDL_PumpEvents();
  SDL_Event e;
  while (!impl_->terminated &&
         SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    impl_->Handle(e);
  }
  impl_->PaintPending();
  impl_->Push();
  impl_->RepeatPresents();
}

void TApplication::ShowMessage(const std::string& text) {
  if (impl_->sink) {
    impl_->sink(Title, text);
    return;
  }
  const std::string shown = MessageBoxText(text);
  impl_->Push();  // the box waits for the player: the game shows what it has painted meanwhile
  if (SDL_WasInit(SDL_INIT_VIDEO) && !detail::Headless() && !Desktop().refusesWindows) {
    SDL_Window* parent = nullptr;
    if (TForm* active = Desktop().active; active && active->Visible()) {
      parent = active->Platform().Window();
    }
    if (platform::ShowMessageBox(Title.c_str(), shown.c_str(), parent)) return;
  }
  std::cerr << Title << ": " << shown << std::endl;
}

std::string TApplication::ExeFolder() {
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

void ShowMessage(const std::string& text) {
  if (Application) {
    Application->ShowMessage(text);
  } else {
    std::cerr << MessageBoxText(text) << std::endl;
  }
}

}  // namespace tk
