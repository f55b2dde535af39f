// engine_fixture.h — a machine on virtual time: fake services, a recording window, real pictures.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Typer.h"
#include "sounds.h"
#include "toolkit.h"

namespace fs = std::filesystem;

// One thing the engine did that a player could notice: a repaint, a wait, a pump, a message.
struct TEvent {
  enum Kind { Paint, Sleep, Pump, Message } kind;
  std::string control;                    // Paint: the control's name
  const tk::TGraphic* graphic = nullptr;  // Paint: the picture it showed
  unsigned ms = 0;                        // Sleep
  std::string text;                       // Message
};

// Virtual time and a scripted random source: values queued in `randoms` come first, then a
// seeded generator takes over.  The moments that sound are kept as the engine told them.
class FakeServices : public tk::TServices, public sounds::TCues {
 public:
  void Sleep(unsigned ms) override {
    now += ms;
    log->push_back({TEvent::Sleep, {}, nullptr, ms, {}});
  }
  void Randomize() override { ++randomizeCalls; }
  int Random(int n) override {
    randomCalls.push_back(n);
    if (!randoms.empty()) {
      const int value = randoms.front();
      randoms.pop_front();
      return value;
    }
    return generator.Random(n);
  }
  void ProcessMessages() override {
    log->push_back({TEvent::Pump, {}, nullptr, 0, {}});
    if (onPump) onPump();
  }
  void ShowMessage(const std::string& text) override {
    log->push_back({TEvent::Message, {}, nullptr, 0, text});
    messages.push_back(text);
  }
  std::string ExeFolder() override { return exeFolder; }
  // Kept apart from the log, with how far the log had come: what was said, and after what.
  void Announce(const std::string& text) override {
    announced.push_back({text, log ? log->size() : 0});
  }

  // Kept apart from the log too: what sounded, after which entry and at what virtual time.
  void Cue(sounds::TSound sound, int value) override {
    sounds.push_back({sound, value, log ? log->size() : 0, now});
  }
  bool SoundOn() override { return soundOn; }
  void SetSoundOn(bool on) override { soundOn = on; }

  struct TSounded {
    sounds::TSound sound;
    int value;
    std::size_t after;  // entries of the log before it
    unsigned long long at;
  };
  std::vector<TSounded> sounds;
  bool soundOn = true;

  struct TAnnouncement {
    std::string text;
    std::size_t after;  // entries of the log before it
  };
  std::vector<TAnnouncement> announced;
  std::vector<TEvent>* log = nullptr;
  std::string exeFolder;
  unsigned long long now = 0;
  int randomizeCalls = 0;
  std::vector<int> randomCalls;
  std::deque<int> randoms;
  tk::TRandomGenerator generator;
  std::vector<std::string> messages;
  std::function<void()> onPump;
};

// Stands in for the main window: records every immediate repaint in the shared log.
class RecordingHost : public tk::TControlHost {
 public:
  explicit RecordingHost(std::vector<TEvent>* log) : log_(log) {}
  void PaintNow(tk::TImage& control) override {
    if (log_) log_->push_back({TEvent::Paint, control.Name(), control.Picture()->Graphic(), 0, {}});
  }
  void Invalidate(tk::TImage&) override { ++invalidations; }
  void TextChanged(tk::TImage& control) override {
    texts.push_back(control.Name() + "=" + control.Text());
  }
  int invalidations = 0;
  std::vector<std::string> texts;  // every change of a control's words, as "name=words"

 private:
  std::vector<TEvent>* log_;
};

// The repo's data folder, seen as if it lay beside the executable.
inline std::string ShippedExeFolder() {
  return (fs::path(VALMORO_DATA_DIR).parent_path() / "").string();
}

// The twelve controls of the main window at their places, and an engine bound to them.
class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    services.log = &log;
    services.exeFolder = ShippedExeFolder();
    const int reelX[] = {16, 71, 126};
    for (int i = 0; i < kReels; ++i) {
      reels[i] = std::make_unique<tk::TImage>(&host, "Image" + std::to_string(i + 1),
                                              tk::TRect{reelX[i], 41, 50, 70});
      holds[i] = std::make_unique<tk::TImage>(&host, "Image" + std::to_string(i + 4),
                                              tk::TRect{reelX[i], 114, 50, 21});
    }
    for (int d = 0; d < kDigits; ++d) {
      digits[d] = std::make_unique<tk::TImage>(&host, "image_numbers_" + std::to_string(d),
                                               tk::TRect{163 - 12 * d, 15, 12, 19});
    }
    roll = std::make_unique<tk::TImage>(&host, "Image_Roll", tk::TRect{16, 140, 160, 25});
  }

  bool InitGame(const std::string& dataFolder = "Datamappe", TRullamo* engine = nullptr) {
    return (engine ? *engine : game)
        .Init(dataFolder, {reels[0].get(), reels[1].get(), reels[2].get()},
              {holds[0].get(), holds[1].get(), holds[2].get()},
              {digits[0].get(), digits[1].get(), digits[2].get(), digits[3].get(), digits[4].get()},
              roll.get());
  }

  // Puts the reels at stops showing these symbols on the pay line.
  void SetPayLine(TSymbol s1, TSymbol s2, TSymbol s3) {
    const TSymbol wanted[] = {s1, s2, s3};
    for (int i = 1; i <= kReels; ++i) {
      game.Wheels[i].Position = 0;
      for (int stop = 1; stop <= kStops; ++stop) {
        if (game.Wheels[i].Symbols[stop] == wanted[i - 1]) {
          game.Wheels[i].Position = stop;
          break;
        }
      }
      ASSERT_NE(game.Wheels[i].Position, 0) << "reel " << i << " has no symbol " << +wanted[i - 1];
    }
  }

  const tk::TGraphic* Sharp(TSymbol s) const { return game.WheelPictures[s]->Picture()->Graphic(); }
  const tk::TGraphic* Blur(TSymbol s) const { return game.BlurPictures[s]->Picture()->Graphic(); }
  const tk::TGraphic* Digit(int d) const { return game.NumberPictures[d]->Picture()->Graphic(); }
  const tk::TGraphic* Shown(const std::unique_ptr<tk::TImage>& c) const {
    return c->Picture()->Graphic();
  }

  std::vector<TEvent> Paints() const {
    std::vector<TEvent> out;
    for (const TEvent& e : log)
      if (e.kind == TEvent::Paint) out.push_back(e);
    return out;
  }
  int SleepsOf(unsigned ms) const {
    int n = 0;
    for (const TEvent& e : log) n += (e.kind == TEvent::Sleep && e.ms == ms) ? 1 : 0;
    return n;
  }

  std::vector<TEvent> log;
  FakeServices services;
  RecordingHost host{&log};
  std::unique_ptr<tk::TImage> reels[kReels], holds[kReels], digits[kDigits], roll;
  TRullamo game{services, services};
};
