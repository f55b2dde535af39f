// application_web.cpp — the application object in a web page: the message loop over the page's
// events, paced sleeps and modal messages that suspend the program while the page runs on.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>

#include "input.h"
#include "page.h"
#include "window.h"

namespace tk {

const char PathDelim = '/';
TApplication* Application = nullptr;

namespace {

// State shared by every form of the program.
struct TDesktop {
  TForm* active = nullptr;  // the active one of the program's windows
  std::vector<TForm*> forms;
};

TDesktop& Desktop() {
  static TDesktop desktop;
  return desktop;
}

TMouseButton ButtonOf(int page) {
  switch (page) {
    case 1:
      return TMouseButton::mbMiddle;
    case 2:
      return TMouseButton::mbRight;
    default:
      return TMouseButton::mbLeft;
  }
}

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(emscripten_get_now() * 1e6);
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
  // A page tells of no focus change: as on a desktop, the main form takes the focus back.
  TDesktop& d = Desktop();
  if (d.active != &form) return;
  d.active = nullptr;
  if (Application && Application->MainForm() && Application->MainForm() != &form &&
      Application->MainForm()->Visible()) {
    FormActivated(*Application->MainForm());
  }
}

void FormGone(TForm& form) {
  TDesktop& d = Desktop();
  if (d.active == &form) d.active = nullptr;
}

TForm* FormWithId(int id) {
  for (TForm* f : Desktop().forms) {
    if (f->Platform().id == id) return f;
  }
  return nullptr;
}

TPicture& ProgramIcon() {
  static TPicture icon;
  return icon;
}

}  // namespace detail

struct TApplication::Impl {
  std::vector<std::unique_ptr<TForm>> forms;
  TMessageSink sink;
  TRandomGenerator random;
  bool terminated = false;
  // A browser's timers wake a millisecond or more late, and a busy page later still; what the
  // reels show reaches the screen only once a display frame (16.7 ms at 60 Hz) anyway, so a wait
  // keeps its pace while it follows the last deadline within one frame.
  input::TPacer pacer{16 * 1000000};
  input::TDoubleClicks doubleClicks;

  static TForm* FormOf(int id) { return detail::FormWithId(id); }
  // Keys go to the active form, as the focus has them on a desktop.
  static TForm* KeyForm() {
    TForm* active = Desktop().active;
    return active && active->Visible() ? active : nullptr;
  }
  void Handle(const int (&e)[page::kEventInts]);
  void PaintPending() {
    for (const auto& f : forms) f->Platform().PaintPending();
  }
};

void TApplication::Impl::Handle(const int (&e)[page::kEventInts]) {
  const int kind = e[0];
  TForm* form = FormOf(e[1]);
  switch (kind) {
    case page::evKeyPress:
      if (TForm* keys = KeyForm()) keys->DoKeyPress(static_cast<char>(e[2]));
      break;
    case page::evKeyUp:
      if (TForm* keys = KeyForm()) {
        keys->DoKeyUp(static_cast<std::uint16_t>(e[2]), {e[3] != 0, e[4] != 0, e[5] != 0});
      }
      break;
    case page::evMouseDown:
      if (form && form->Visible()) {
        const bool second = doubleClicks.Press(static_cast<std::uint32_t>(e[1]), e[4],
                                               static_cast<std::uint32_t>(e[5]), true, e[2], e[3]);
        form->DoMouseDown(e[2], e[3], ButtonOf(e[4]), {e[6] != 0, e[7] != 0, e[8] != 0}, second);
      }
      break;
    case page::evMouseUp:
      if (form && form->Visible()) form->DoMouseUp(e[2], e[3], ButtonOf(e[4]), {});
      break;
    case page::evActivate:
      if (form && form->Visible()) detail::FormActivated(*form);
      break;
    default:
      break;
  }
}

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {
  if (!Application) Application = this;
}

TApplication::~TApplication() {
  // The newest forms go first; the main form last.
  while (!impl_->forms.empty()) {
    TForm* f = impl_->forms.back().get();
    auto& list = Desktop().forms;
    list.erase(std::remove(list.begin(), list.end(), f), list.end());
    impl_->forms.pop_back();
  }
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {}

TForm* TApplication::MainForm() const {
  return impl_->forms.empty() ? nullptr : impl_->forms.front().get();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  Desktop().forms.push_back(form.get());
  impl_->forms.push_back(std::move(form));
}

void TApplication::Run() {
  TForm* main = MainForm();
  if (!main) return;
  valmoro_set_title(Title.c_str());
  if (!impl_->terminated) main->Show();
  int e[page::kEventInts];
  while (!impl_->terminated) {
    impl_->PaintPending();
    // Idle: the program sleeps until the page has an event for it.
    valmoro_wait_event();
    while (!impl_->terminated && valmoro_next_event(e)) impl_->Handle(e);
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
  valmoro_flush_keys();
}

void TApplication::SetMessageSink(TMessageSink sink) {
  impl_->sink = std::move(sink);
}

void TApplication::SetIcon(const TPicture& icon) {
  // The page shows the program's icon from its own head, before the program has loaded.
  detail::ProgramIcon().Assign(icon);
}

void TApplication::Sleep(unsigned ms) {
  const std::uint64_t deadline = impl_->pacer.Deadline(NowNs(), ms);
  valmoro_sleep_until(static_cast<double>(deadline) / 1e6, ms);
}

void TApplication::Announce(const std::string& text) {
  valmoro_announce(text.c_str());
}

void TApplication::Randomize() {
  impl_->random.Randomize();
}
int TApplication::Random(int n) {
  return impl_->random.Random(n);
}

void TApplication::ProcessMessages() {
  int e[page::kEventInts];
  while (!impl_->terminated && valmoro_next_event(e)) impl_->Handle(e);
  impl_->PaintPending();
}

void TApplication::ShowMessage(const std::string& text) {
  if (impl_->sink) {
    impl_->sink(Title, text);
    return;
  }
  valmoro_message(Title.c_str(), MessageBoxText(text).c_str());
}

std::string TApplication::ExeFolder() {
  // The page puts the program's files at the root of its file system.
  return std::string(1, PathDelim);
}

void ShowMessage(const std::string& text) {
  if (Application) {
    Application->ShowMessage(text);
  } else {
    // No iostreams in the page: they alone would double what the player downloads.
    std::fprintf(stderr, "%s\n", MessageBoxText(text).c_str());
  }
}

}  // namespace tk
