// fake_backend.cpp — the core tests' back end in memory (see fake_backend.h).
#include "fake_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tk {
// Lets the core's tests run without a desktop: the one TFakePlatform that Fake() keeps answers for
// the system, and backend::Platform() hands it to the core. Tests fill its events, files and
// settings beforehand; the calls the core makes then stand as entries in its lists, to be
// compared. Each window lists itself there while it lives. Since that object lasts for the whole
// process, a test calls Reset() to shed what an earlier one left.
const char PathDelim = '/';
}

namespace tk::test {

TFakeWindow::TFakeWindow(const backend::TWindowSpec& s)
    : spec(s), picture(s.ClientWidth, s.ClientHeight) {
  // The list holds plain pointers; the unique_ptr from MakeWindow owns the window, which takes
  // itself out again in its destructor.
  Fake().windows.push_back(this);
}

TFakeWindow::~TFakeWindow() {
  auto& all = Fake().windows;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool TFakeWindow::Show() {
  // Logged before the refusal, so a refused window still shows its attempt while shown stays
  // false.
  log.push_back("show");
  if (refuse) return false;
  shown = true;
  return true;
}

void TFakeWindow::MoveOuter(int l, int t) {
  left = l;
  top = t;
  movedTo.push_back({l, t, 0, 0});
}

void TFakeWindow::Present(const TBitmap& composed, const TRect& r) {
  // Checked before anything is recorded. Edges may touch: on a form 60 wide, Left 50 with Width 10
  // ends at 60 and passes.
  if (r.Left < 0 || r.Top < 0 || r.Right() > spec.ClientWidth || r.Bottom() > spec.ClientHeight ||
      r.Width <= 0 || r.Height <= 0) {
    throw std::logic_error("a rectangle outside the form was presented");
  }
  presented.push_back(r);
  log.push_back("present");
  for (int y = r.Top; y < r.Bottom(); ++y) {
    // Three bytes a pixel, the same place in both bitmaps; what lies outside r keeps its earlier
    // pixels, so a missed repaint stays visible in picture.
    std::memcpy(picture.Row(y) + std::size_t(r.Left) * 3, composed.Row(y) + std::size_t(r.Left) * 3,
                std::size_t(r.Width) * 3);
  }
}

void TFakeWindow::ControlText(int index, const TImage& control) {
  const char* role = control.Role() == TControlRole::crButton  ? "button"
                     : control.Role() == TControlRole::crImage ? "image"
                                                               : "none";
  texts[index] = std::string(role) + ": " + control.Text();
}

std::unique_ptr<backend::TWindow> TFakePlatform::MakeWindow(const backend::TWindowSpec& spec) {
  return std::make_unique<TFakeWindow>(spec);
}

backend::TEvent TFakePlatform::WaitEvent() {
  // Nothing would ever come: a test that lets the loop wait has a fault of its own.
  if (events.empty()) throw std::logic_error("the program waits for an event that never comes");
  backend::TEvent e = events.front();
  events.pop_front();
  return e;
}

bool TFakePlatform::NextEvent(backend::TEvent& e) {
  if (events.empty()) return false;
  e = events.front();
  events.pop_front();
  return true;
}

void TFakePlatform::FlushKeys() {
  // Other kinds of event keep their order in the queue.
  std::erase_if(events, [](const backend::TEvent& e) {
    return e.Kind == backend::TEvent::evKeyPress || e.Kind == backend::TEvent::evKeyUp;
  });
}

void TFakePlatform::SleepUntil(std::uint64_t deadline, unsigned ms) {
  sleeps.emplace_back(deadline, ms);
  // The clock jumps instead of sleeping, and a deadline already past leaves it where it is.
  now = std::max(now, deadline);
}

bool TFakePlatform::MessageBox(const std::string& title, const std::string& text,
                               backend::TWindow* parent) {
  if (!boxesShow) return false;
  // Windows from this platform are made as TFakeWindow, so the cast holds; a null parent stays
  // null and reads "none".
  const auto* w = static_cast<const TFakeWindow*>(parent);
  boxes.push_back(title + "|" + text + "|" + (w ? w->spec.Caption : "none"));
  return true;
}

bool TFakePlatform::ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                             std::string& reason) {
  if (!ownFiles) return TPlatform::ReadFile(path, bytes, reason);
  auto it = files.find(path);
  if (it == files.end()) {
    reason = "No such file or directory";
    return false;
  }
  // A file that is present but empty succeeds with no bytes.
  bytes = it->second;
  return true;
}

void TFakePlatform::PlayClip(int clip, float level, float pitch) {
  char text[64];
  std::snprintf(text, sizeof text, "play %d at %.2f x%.2f", clip, level, pitch);
  sounds.push_back(text);
}

void TFakePlatform::LoopClip(int clip, float level) {
  char text[64];
  std::snprintf(text, sizeof text, "loop %d at %.2f", clip, level);
  sounds.push_back(text);
}

void TFakePlatform::PrepareSound() {
  int flushes = 0;
  // A window already destroyed no longer counts.
  for (const TFakeWindow* w : windows) flushes += w->flushes;
  sounds.push_back("prepare after " + std::to_string(flushes) + " flushes");
}

bool TFakePlatform::ReadSetting(const std::string& name, std::string& value) {
  auto it = settings.find(name);
  if (!settingsReadable || it == settings.end()) return false;
  value = it->second;
  return true;
}

void TFakePlatform::Reset() {
  ownFiles = false;
  files.clear();
  events.clear();
  reportsFocus = false;
  boxesShow = true;
  sleeps.clear();
  boxes.clear();
  announced.clear();
  sounds.clear();
  settings.clear();
  settingsReadable = true;
  settingsWritable = true;
}

TFakePlatform& Fake() {
  static TFakePlatform fake;
  return fake;
}

}  // namespace tk::test

namespace tk::backend {

TPlatform& Platform() {
  return test::Fake();
}

}  // namespace tk::backend
