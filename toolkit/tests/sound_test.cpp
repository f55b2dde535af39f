// sound_test.cpp — the player's choice of sound and where it is kept, what reaches the platform,
// and the sounds and their mixer sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "form_fixture.h"
#include "sound.h"
#include "toolkit.h"
#include "window.h"

namespace tk {
namespace {

using backend::TEvent;
using test::Fake;

constexpr int kRate = 48000;
constexpr std::uint64_t kMs = 1000000;

class SoundChoice : public ::testing::Test {
 protected:
  void SetUp() override { Fake().Reset(); }
  void TearDown() override {
    app_.reset();
    Application = nullptr;
  }
  void Start() { app_ = test::StartApplication(messages_); }

  std::vector<std::string> messages_;
  std::unique_ptr<TApplication> app_;
};

TEST_F(SoundChoice, TheStoreSaysOffOrTheSoundIsOn) {
  const struct {
    const char* store;
    bool readable;
    const char* value;  // nullptr: nothing stored
    bool on;
  } cases[] = {
      {"nothing stored yet", true, nullptr, true},
      {"turned off", true, "off", false},
      {"turned on", true, "on", true},
      {"damaged", true, "\x7f\x01of", true},
      {"empty", true, "", true},
      {"off, and more", true, "off\nmore", true},
      {"unreadable", false, "off", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    Fake().Reset();
    if (c.value) Fake().settings["sound"] = c.value;
    Fake().settingsReadable = c.readable;
    Start();
    EXPECT_EQ(app_->SoundOn(), c.on);
    app_->PlaySound(TSound::sndWin, 500);
    EXPECT_EQ(Fake().sounds,
              c.on ? std::vector<std::string>{"play 3 500"} : std::vector<std::string>{});
    EXPECT_TRUE(messages_.empty()) << "a store never makes a message";
    app_.reset();
  }
}

TEST_F(SoundChoice, TurningItOffSilencesAndIsKeptTurningItOnGetsReady) {
  Start();
  app_->SetSoundOn(false);
  EXPECT_EQ(Fake().settings["sound"], "off");
  EXPECT_FALSE(app_->SoundOn());
  app_->PlaySound(TSound::sndPress, 0);
  EXPECT_EQ(Fake().sounds, std::vector<std::string>{"silence"}) << "nothing played while off";

  Fake().sounds.clear();
  app_->SetSoundOn(true);
  EXPECT_EQ(Fake().settings["sound"], "on");
  app_->PlaySound(TSound::sndStop, 2);
  EXPECT_EQ(Fake().sounds, std::vector<std::string>{"play 2 2"})
      << "not made ready before the loop has shown the first picture";

  // A store that cannot be written keeps the choice for this run all the same.
  Fake().settingsWritable = false;
  app_->SetSoundOn(false);
  EXPECT_FALSE(app_->SoundOn());
  EXPECT_EQ(Fake().settings["sound"], "on");
}

TFormLayout Plain() {
  TFormLayout layout{};
  layout.Name = "Main";
  layout.Caption = "Main";
  layout.ClientWidth = 40;
  layout.ClientHeight = 30;
  return layout;
}

struct TMain : TForm {
  TMain() : TForm(Plain()) { Loaded(); }
};

TEST_F(SoundChoice, SoundGetsReadyOnceTheMachineIsShownAndOnlyWhenOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    Fake().Reset();
    if (!on) Fake().settings["sound"] = "off";
    Start();
    TMain* main = nullptr;
    app_->CreateForm(main);
    TEvent close;
    close.Kind = TEvent::evClose;
    close.Window = main->Platform().window.get();
    Fake().Queue(close);
    app_->Run();
    if (on) {
      ASSERT_EQ(Fake().sounds.size(), 1u);
      EXPECT_EQ(Fake().sounds[0], "prepare after 1 flushes") << "after the first picture";
    } else {
      EXPECT_TRUE(Fake().sounds.empty()) << "sound off opens nothing";
    }
    app_.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// The sounds themselves

float Peak(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float top = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) top = std::max(top, std::fabs(s[i]));
  return top;
}

double Seconds(const std::vector<float>& s) {
  return static_cast<double>(s.size()) / kRate;
}

TEST(Sounds, EachIsModerateAndStartsAndEndsWithoutAClick) {
  for (const sound::TClipOf& c : sound::kClips) {
    SCOPED_TRACE(c.name);
    for (int rate : {22050, 44100, 48000}) {
      const std::vector<float> s = sound::Synthesise(c.sound, c.value, rate);
      ASSERT_GT(s.size(), static_cast<std::size_t>(rate / 50));
      EXPECT_LE(Peak(s), sound::kPeak + 1e-6f);
      EXPECT_GT(Peak(s), sound::kPeak / 4) << "heard at all";
      EXPECT_LT(std::fabs(s.front()), 0.01f);
      EXPECT_LT(std::fabs(s.back()), 0.01f);
      // Faded in over its first milliseconds, not switched on.
      EXPECT_LT(Peak(s, 0, static_cast<std::size_t>(rate / 2000)), 0.1f);
    }
  }
}

TEST(Sounds, TheWinGrowsWithThePayAndTheTopPayIsAJackpot) {
  const int pays[] = {2, 6, 10, 20, 30, 50, 100, 150, 500};
  double before = 0;
  for (int k = 0; k < 9; ++k) {
    SCOPED_TRACE(pays[k]);
    EXPECT_EQ(sound::WinTier(pays[k]), k);
    const double length = Seconds(sound::Synthesise(TSound::sndWin, pays[k], kRate));
    EXPECT_GT(length, before);
    before = length;
  }
  EXPECT_LE(Seconds(sound::Synthesise(TSound::sndWin, 2, kRate)), 0.3)
      << "the smallest win is short, in autoplay too";
  EXPECT_LT(Seconds(sound::Synthesise(TSound::sndWin, 150, kRate)), 0.8);
  EXPECT_GT(Seconds(sound::Synthesise(TSound::sndWin, 500, kRate)), 1.5);
  EXPECT_EQ(sound::WinTier(1000), sound::kJackpotTier);
}

TEST(Sounds, EachReelStopsWithASoundOfItsOwn) {
  const auto one = sound::Synthesise(TSound::sndStop, 1, kRate);
  const auto two = sound::Synthesise(TSound::sndStop, 2, kRate);
  const auto three = sound::Synthesise(TSound::sndStop, 3, kRate);
  EXPECT_NE(one, two);
  EXPECT_NE(two, three);
  EXPECT_NE(sound::Synthesise(TSound::sndHold, 1, kRate),
            sound::Synthesise(TSound::sndRelease, 1, kRate));
}

TEST(Sounds, EveryCueFindsItsOwnSoundInTheOneList) {
  std::vector<std::vector<float>> made;
  for (int i = 0; i < sound::kClipCount; ++i) {
    const sound::TClipOf& c = sound::kClips[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sound::ClipOf(c.sound, c.value), i);
    made.push_back(sound::Synthesise(c.sound, c.value, kRate));
    for (int j = 0; j < i; ++j) EXPECT_NE(made[static_cast<std::size_t>(j)], made.back());
  }
  EXPECT_EQ(sound::kClips[sound::kRattleClip].sound, TSound::sndSpin);
  auto named = [](const char* name) {
    for (int i = 0; i < sound::kClipCount; ++i) {
      if (std::string(sound::kClips[i].name) == name) return i;
    }
    return -2;
  };
  // Cues between and past the list's own values.
  const struct {
    TSound sound;
    int value;
    const char* clip;  // nullptr: no sound
  } cues[] = {
      {TSound::sndWin, 0, nullptr},    {TSound::sndWin, -5, nullptr},
      {TSound::sndWin, 1, "win2"},     {TSound::sndWin, 5, "win2"},
      {TSound::sndWin, 499, "win150"}, {TSound::sndWin, 1000, "win500"},
      {TSound::sndStop, 0, "stop1"},   {TSound::sndStop, 4, "stop3"},
      {TSound::sndHold, 9, "hold3"},   {TSound::sndRelease, -1, "release1"},
      {TSound::sndSpin, 0, "rattle"},  {TSound::sndSpin, 1, "rattle"},
      {TSound::sndPress, 7, "press"},  {TSound::sndAutoOff, 1, "autooff"},
  };
  for (const auto& c : cues) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.sound)) + " " + std::to_string(c.value));
    EXPECT_EQ(sound::ClipOf(c.sound, c.value), c.clip ? named(c.clip) : -1);
  }
}

// ---------------------------------------------------------------------------------------------
// The mixer

// The first sample at or above a quarter of the loudest: where a listener hears it begin.
std::size_t Onset(const std::vector<float>& s, std::size_t from = 0) {
  const float level = Peak(s, from) / 4;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (std::fabs(s[i]) >= level && level > 0) return i;
  }
  return SIZE_MAX;
}

// The mixer keeps its sounds as 16-bit samples: each within half a step of the synthesis.
constexpr float kHalfStep = 0.5f / 32767.0f + 1e-7f;

std::vector<float> Render(sound::TMixer& mixer, int frames, std::uint64_t nowNs) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  mixer.Render(out.data(), frames, nowNs);
  return out;
}

TEST(Mixer, ASoundStartsInTheNextBufferAndALateOneJoinsWhereItWouldBe) {
  const auto alone = sound::Synthesise(TSound::sndWin, 150, kRate);
  const std::size_t ownOnset = Onset(alone);
  for (const std::uint64_t lateMs : {0u, 10u, 100u, 400u}) {
    SCOPED_TRACE(lateMs);
    sound::TMixer mixer(kRate);
    EXPECT_TRUE(mixer.Quiet());
    const std::uint64_t at = 1000 * kMs;
    mixer.Cue(TSound::sndWin, 150, at);
    EXPECT_FALSE(mixer.Quiet());
    const auto out = Render(mixer, kRate, at + lateMs * kMs);
    if (lateMs * kMs <= sound::TMixer::kLateNs) {
      EXPECT_EQ(Onset(out), ownOnset) << "from its beginning, at the buffer's start";
      for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_NEAR(out[i], alone[i], kHalfStep) << i;
    } else {
      // What is heard is the rest of the sound, as it would have sounded by now.
      const std::size_t skip = lateMs * kRate / 1000;
      ASSERT_LT(skip, alone.size());
      const std::size_t mid = (alone.size() - skip) / 2;
      EXPECT_NEAR(out[mid], alone[skip + mid], kHalfStep);
      EXPECT_LT(std::fabs(out[0]), 0.01f) << "faded in, not cut in";
    }
    EXPECT_TRUE(mixer.Quiet()) << "over within the second";
  }
}

TEST(Mixer, AWinLaterThanItsWholeSoundIsNotHeard) {
  sound::TMixer mixer(kRate);
  mixer.Cue(TSound::sndWin, 2, 0);
  const auto out = Render(mixer, 4800, 2000 * kMs);
  EXPECT_EQ(Peak(out), 0.0f);
  EXPECT_TRUE(mixer.Quiet());
}

TEST(Mixer, TheRattleFollowsTheReelsThatSpinWithoutAJump) {
  sound::TMixer mixer(kRate);
  const std::uint64_t t = 0;
  mixer.Cue(TSound::sndSpin, 3, t);
  const auto three = Render(mixer, kRate / 2, t);
  mixer.Cue(TSound::sndSpin, 1, t);
  const auto ramp = Render(mixer, kRate / 100, t);
  const auto one = Render(mixer, kRate / 2 - kRate / 100, t);
  EXPECT_NEAR(Peak(one) / Peak(three), 1.0 / 3, 0.05);
  EXPECT_LE(Peak(three), sound::kPeak);
  mixer.Cue(TSound::sndSpin, 0, t);
  Render(mixer, kRate / 100, t);  // 10 ms: the rattle fades in 5
  EXPECT_TRUE(mixer.Quiet());
  EXPECT_EQ(Peak(Render(mixer, kRate / 10, t)), 0.0f);
  (void)ramp;
}

TEST(Mixer, SoundsThatMeetStayUnderTheCeilingAndSilenceEndsThemAll) {
  sound::TMixer mixer(kRate);
  for (int k = 0; k < 3; ++k) {
    mixer.Cue(TSound::sndWin, 500, 0);
    mixer.Cue(TSound::sndStop, 3, 0);
    mixer.Cue(TSound::sndPress, 0, 0);
    mixer.Cue(TSound::sndAutoOn, 0, 0);
  }
  mixer.Cue(TSound::sndSpin, 3, 0);
  const auto out = Render(mixer, kRate / 2, 0);
  EXPECT_LE(Peak(out), sound::kCeiling + 1e-6f);
  EXPECT_GT(Peak(out), sound::kCeiling * 0.8f);

  mixer.Silence();
  EXPECT_EQ(Peak(Render(mixer, kRate / 10, 0)), 0.0f);
  EXPECT_TRUE(mixer.Quiet());
}

}  // namespace
}  // namespace tk
