// application.cpp — the application object: the forms' focus, the message loop, the game's
// services.
#include <cstdio>

#include "backend.h"
#include "input.h"
#include "sound.h"
#include "window.h"

namespace tk {

TApplication* Application = nullptr;

namespace {

// State shared by every form of the program.
struct TDesktop {
  TForm* active = nullptr;      // the active one of the program's windows
  bool refusesWindows = false;  // the platform did not show a window of ours
};

TDesktop& Desktop() {
  static TDesktop desktop;
  return desktop;
}

// Without iostreams: in a page they alone would double what the player downloads.
void ToErrorOutput(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

namespace detail {

void FormActivated(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active == &form) return;
  d.active = &form;
  form.DoActivate();
}

void FormHidden(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active != &form) return;
  // A platform that tells of focus changes passes the focus on and says so; elsewhere the main
  // form takes it back, as a desktop would give it.
  if (backend::Platform().ReportsFocus()) return;
  d.active = nullptr;
  TForm* main = Application ? Application->MainForm() : nullptr;
  if (main && main != &form && main->Visible()) FormActivated(*main);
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
  input::TPacer pacer{backend::Platform().PaceWindowNs()};
  input::TDoubleClicks doubleClicks;
  int soundOn = -1;            // the player's choice, read from the store on first need
  bool soundPrepared = false;  // the platform was told to get its sound ready

  TForm* FormOf(const backend::TWindow* window) const {
    for (const auto& f : forms) {
      if (window && f->Platform().window.get() == window) return f.get();
    }
    return nullptr;
  }
  // Input that came to no window of ours goes to the active form, as the focus has it; a form
  // that is not shown takes none.
  TForm* InputForm(const backend::TWindow* window) const {
    TForm* form = window ? FormOf(window) : Desktop().active;
    return form && form->Visible() ? form : nullptr;
  }
  void Handle(const backend::TEvent& e);
  void HandleWaiting() {
    backend::TPlatform& platform = backend::Platform();
    platform.PumpEvents();
    backend::TEvent e;
    while (!terminated && platform.NextEvent(e)) Handle(e);
  }
  void PaintPending() {
    for (const auto& f : forms) f->Platform().PaintPending();
  }
  // Sends what has been painted to the screen: before the program waits for anything.
  void Flush() {
    for (const auto& f : forms) f->Platform().window->Flush();
  }
};

void TApplication::Impl::Handle(const backend::TEvent& e) {
  using backend::TEvent;
  switch (e.Kind) {
    case TEvent::evQuit:
      if (!forms.empty()) forms.front()->Close();
      return;
    case TEvent::evClose:
      if (TForm* form = FormOf(e.Window)) form->Close();
      return;
    case TEvent::evRepaint:
      if (TForm* form = FormOf(e.Window)) form->Platform().InvalidateAll();
      return;
    case TEvent::evHidden:
      if (TForm* form = FormOf(e.Window)) form->Platform().HiddenByPlatform();
      return;
    case TEvent::evShown:
      if (TForm* form = FormOf(e.Window)) form->Platform().ShownByPlatform();
      return;
    case TEvent::evFocus:
      if (TForm* form = FormOf(e.Window); form && form->Visible()) detail::FormActivated(*form);
      return;
    case TEvent::evKeyPress:
      if (TForm* form = InputForm(e.Window)) form->DoKeyPress(e.Char);
      return;
    case TEvent::evKeyUp:
      if (TForm* form = InputForm(e.Window)) form->DoKeyUp(e.Key, e.Shift);
      return;
    case TEvent::evMouseDown: {
      TForm* form = InputForm(e.Window);
      // The double-click distance is the form's own, whatever its scale.
      const bool second =
          doubleClicks.Press(reinterpret_cast<std::uintptr_t>(e.Window), static_cast<int>(e.Button),
                             e.Time, e.RawTime, e.X, e.Y);
      if (form) form->DoMouseDown(e.X, e.Y, e.Button, e.Shift, second);
      return;
    }
    case TEvent::evMouseUp:
      if (TForm* form = InputForm(e.Window)) form->DoMouseUp(e.X, e.Y, e.Button, e.Shift);
      return;
    case TEvent::evNone:
      return;
  }
}

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {
  if (!Application) Application = this;
  // What an application before it learnt of the platform is no rule for this one.
  Desktop() = {};
}

TApplication::~TApplication() {
  // The newest forms go first; the main form last.
  while (!impl_->forms.empty()) impl_->forms.pop_back();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  backend::Platform().Start();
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
  backend::TPlatform& platform = backend::Platform();
  platform.SetTitle(Title);
  if (!impl_->terminated) main->Show();
  while (!impl_->terminated) {
    impl_->PaintPending();
    impl_->Flush();
    // Sound gets ready once the machine is on the screen, off the way to its first picture.
    if (!impl_->soundPrepared) {
      impl_->soundPrepared = true;
      if (SoundOn() && sound::Bank().count > 0) platform.PrepareSound();
    }
    // Idle: the program sleeps until the platform has an event for it.
    impl_->Handle(platform.WaitEvent());
    impl_->HandleWaiting();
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
  backend::Platform().FlushKeys();
}

void TApplication::SetMessageSink(TMessageSink sink) {
  impl_->sink = std::move(sink);
}

void TApplication::SetIcon(const TPicture& icon) {
  detail::ProgramIcon().Assign(icon);
  for (const auto& f : impl_->forms) f->Platform().SetIcon(icon);
}

void TApplication::Sleep(unsigned ms) {
  backend::TPlatform& platform = backend::Platform();
  const std::uint64_t deadline = impl_->pacer.Deadline(platform.NowNs(), ms);
  impl_->Flush();
  platform.SleepUntil(deadline, ms);
}

void TApplication::Randomize() {
  impl_->random.Randomize();
}
int TApplication::Random(int n) {
  return impl_->random.Random(n);
}

void TApplication::ProcessMessages() {
  impl_->HandleWaiting();
  impl_->PaintPending();
  impl_->Flush();
}

void TApplication::ShowMessage(const std::string& text) {
  if (impl_->sink) {
    impl_->sink(Title, text);
    return;
  }
  const std::string shown = MessageBoxText(text);
  impl_->Flush();  // the box waits for the player: the game shows what it has painted meanwhile
  if (!Desktop().refusesWindows) {
    backend::TWindow* parent = nullptr;
    if (TForm* active = Desktop().active; active && active->Visible()) {
      parent = active->Platform().window.get();
    }
    if (backend::Platform().MessageBox(Title, shown, parent)) return;
  }
  ToErrorOutput(Title + ": " + shown);
}

void TApplication::Announce(const std::string& text) {
  backend::Platform().Announce(text);
}

namespace {
// The stored word for sound off; anything else, a missing or damaged store too, means on.
constexpr const char* kSoundSetting = "sound";
constexpr const char* kSoundOff = "off";
}  // namespace

void TApplication::SetSounds(const TSoundBank& bank) {
  sound::SetBank(bank);
}

void TApplication::PlayClip(int clip, float level, float pitch) {
  if (SoundOn() && sound::Bank().count > 0) backend::Platform().PlayClip(clip, level, pitch);
}

void TApplication::LoopClip(int clip, float level) {
  if (SoundOn() && sound::Bank().count > 0) backend::Platform().LoopClip(clip, level);
}

bool TApplication::SoundOn() {
  if (impl_->soundOn < 0) {
    std::string stored;
    const bool read = backend::Platform().ReadSetting(kSoundSetting, stored);
    impl_->soundOn = read && stored == kSoundOff ? 0 : 1;
  }
  return impl_->soundOn == 1;
}

void TApplication::SetSoundOn(bool on) {
  backend::TPlatform& platform = backend::Platform();
  impl_->soundOn = on ? 1 : 0;
  platform.WriteSetting(kSoundSetting, on ? "on" : kSoundOff);
  if (!on) {
    platform.Silence();
  } else if (impl_->soundPrepared && sound::Bank().count > 0) {
    platform.PrepareSound();
  }
}

std::string TApplication::ExeFolder() {
  return backend::Platform().ExeFolder();
}

std::string TApplication::FilesFailure() {
  return backend::Platform().FilesFailure();
}

void ShowMessage(const std::string& text) {
  if (Application) {
    Application->ShowMessage(text);
  } else {
    ToErrorOutput(MessageBoxText(text));
  }
}

}  // namespace tk
