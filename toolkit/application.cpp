// application.cpp — the application object: start-up, the message loop, services for the game.
#include <iostream>

#include "window.h"

namespace tk {

TApplication* Application = nullptr;

struct TApplication::Impl {
  std::vector<std::unique_ptr<TForm>> forms;
  TMessageSink sink;
  TRandomGenerator random;
  bool terminated = false;
};

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {}
TApplication::~TApplication() = default;

void TApplication::Initialize() {}
TForm* TApplication::MainForm() const {
  return impl_->forms.empty() ? nullptr : impl_->forms.front().get();
}
void TApplication::AddForm(std::unique_ptr<TForm> form) {
  impl_->forms.push_back(std::move(form));
}
void TApplication::Run() {}
void TApplication::Terminate() {
  impl_->terminated = true;
}
bool TApplication::Terminated() const {
  return impl_->terminated;
}
void TApplication::FlushKeyboard() {}
void TApplication::SetMessageSink(TMessageSink sink) {
  impl_->sink = std::move(sink);
}
void TApplication::SetIcon(const TPicture&) {}
void TApplication::Sleep(unsigned) {}
void TApplication::Randomize() {
  impl_->random.Randomize();
}
int TApplication::Random(int n) {
  return impl_->random.Random(n);
}
void TApplication::ProcessMessages() {}
void TApplication::ShowMessage(const std::string& text) {
  if (impl_->sink) {
    impl_->sink(Title, text);
  } else {
    std::cerr << Title << ": " << MessageBoxText(text) << "\n";
  }
}
std::string TApplication::ExeFolder() {
  return std::string(".") + PathDelim;
}

void ShowMessage(const std::string& text) {
  if (Application) {
    Application->ShowMessage(text);
  } else {
    std::cerr << MessageBoxText(text) << "\n";
  }
}

}  // namespace tk
