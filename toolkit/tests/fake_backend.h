// fake_backend.h — a back end in memory for the core's tests: scripted events, a virtual clock,
// and windows that remember what they were given.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "backend.h"

namespace tk::test {

class TFakeWindow final : public backend::TWindow {
 public:
  explicit TFakeWindow(const backend::TWindowSpec& spec);
  ~TFakeWindow() override;

  bool Show() override;
  void Hide() override { shown = false; }
  void Raise() override { ++raises; }
  bool PlacesWhileHidden() const override { return placesWhileHidden; }
  TRect Screen() override { return screen; }
  TRect OuterRect() override { return {left, top, spec.ClientWidth, spec.ClientHeight}; }
  void MoveOuter(int l, int t) override;
  void Present(const TBitmap& composed, const TRect& rect) override;
  void Flush() override { ++flushes; }
  int Scale() const override { return scale; }
  void SetIcon(const TBitmap& icon) override { iconWidth = icon.Width(); }
  void ControlText(int index, const TImage& control) override;
  void CommandOn(std::uint16_t key, bool on) override { commands[key] = on; }

  backend::TWindowSpec spec;
  bool refuse = false;  // Show fails, as on a desktop that never shows the window
  bool placesWhileHidden = true;
  bool shown = false;
  int scale = 1;
  int left = 0, top = 0;
  TRect screen{0, 0, 800, 600};
  std::vector<TRect> presented;  // every rectangle handed over, in order
  std::vector<TRect> movedTo;    // Left and Top of each move
  std::vector<std::string> log;  // show, present and flush in the order they came
  TBitmap picture{0, 0};         // what it was given, in the form's pixels
  int flushes = 0;
  int raises = 0;
  int iconWidth = 0;
  std::map<int, std::string> texts;  // by control, with the role: "button: Rul"
  std::map<std::uint16_t, bool> commands;
};

class TFakePlatform final : public backend::TPlatform {
 public:
  void Start() override { ++starts; }
  std::unique_ptr<backend::TWindow> MakeWindow(const backend::TWindowSpec& spec) override;
  bool ReportsFocus() const override { return reportsFocus; }
  backend::TEvent WaitEvent() override;
  bool NextEvent(backend::TEvent& e) override;
  void FlushKeys() override;
  std::uint64_t NowNs() override { return now; }
  void SleepUntil(std::uint64_t deadline, unsigned ms) override;
  bool MessageBox(const std::string& title, const std::string& text,
                  backend::TWindow* parent) override;
  void Announce(const std::string& text) override { announced.push_back(text); }
  // Sounds as "prepare after 2 flushes", "play 3 at 0.50 x1.03", "loop 1 at 0.33",
  // "silence", in the order they came.
  void PrepareSound() override;
  void PlayClip(int clip, float level, float pitch) override;
  void LoopClip(int clip, float level) override;
  void Silence() override { sounds.push_back("silence"); }
  bool ReadSetting(const std::string& name, std::string& value) override;
  void WriteSetting(const std::string& name, const std::string& value) override {
    if (settingsWritable) settings[name] = value;
  }
  std::string ExeFolder() override { return "/game/"; }
  bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                std::string& reason) override;

  // Puts everything back as a new program would find it.
  void Reset();
  void Queue(backend::TEvent e) { events.push_back(e); }

  std::deque<backend::TEvent> events;
  std::vector<TFakeWindow*> windows;  // alive, in the order they were made
  bool reportsFocus = false;
  bool boxesShow = true;
  std::uint64_t now = 1000000000;
  std::vector<std::pair<std::uint64_t, unsigned>> sleeps;  // deadline, ms
  std::vector<std::string> boxes;                          // "title|text|parent's caption"
  std::vector<std::string> announced;
  std::vector<std::string> sounds;
  std::map<std::string, std::string> settings;  // the player's store
  bool settingsReadable = true;
  bool settingsWritable = true;
  int starts = 0;
  // With ownFiles, the program's files are these, by path, as a page's are; else the disk's.
  bool ownFiles = false;
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// The one fake, which backend::Platform() returns in the core's tests.
TFakePlatform& Fake();

}  // namespace tk::test
