// sound_test.cpp — the player's choice of sound and where it is kept, what reaches the platform,
// and the mixer sample by sample, with a program's clips made here.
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
constexpr double kPi = 3.14159265358979323846;

// A program's clips, as small as show what the mixer does: a tone, a loop of ticks, a blip and
// a tone whose peaks lie between the samples.
enum : int { kTone, kTicks, kBlip, kBright, kClips };
constexpr double kToneHz = 440;

std::vector<float> TestClip(int clip, int rate) {
  const double seconds = clip == kTone ? 0.5 : clip == kTicks ? 0.1 : 0.05;
  if (clip == kBright) {
    // A quarter of the rate, every sample 45 degrees off the wave's crest: its peaks all lie
    // between the samples, 3 dB over them.
    std::vector<float> s(static_cast<std::size_t>(rate / 10));
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<float>(0.3 * std::sin(kPi * (static_cast<double>(i) / 2 + 0.25)));
    }
    return s;
  }
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double edge = std::sin(kPi * static_cast<double>(i) / static_cast<double>(s.size()));
    switch (clip) {
      case kTone:
        s[i] = static_cast<float>(0.45 * edge * std::sin(2 * kPi * kToneHz * t));
        break;
      case kTicks:  // ten ticks, each 2 ms, evenly, so that it loops without a seam
        s[i] = static_cast<float>(std::fmod(t, 0.01) < 0.002 ? 0.2 * std::sin(2 * kPi * 1500 * t)
                                                             : 0.0);
        break;
      default:
        s[i] = static_cast<float>(0.3 * edge * std::sin(2 * kPi * 900 * t));
    }
  }
  return s;
}

constexpr TSoundBank kBank{kClips, &TestClip};

class SoundChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake().Reset();
    sound::SetBank(kBank);
  }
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
    app_->PlayClip(kBlip, 0.5f, 1.03f);
    app_->LoopClip(kTicks, 1.0f / 3);
    const std::vector<std::string> heard = {"play 2 at 0.50 x1.03", "loop 1 at 0.33"};
    EXPECT_EQ(Fake().sounds, c.on ? heard : std::vector<std::string>{});
    EXPECT_TRUE(messages_.empty()) << "a store never makes a message";
    app_.reset();
  }
}

TEST_F(SoundChoice, TurningItOffSilencesAndIsKeptTurningItOnGetsReady) {
  Start();
  app_->SetSoundOn(false);
  EXPECT_EQ(Fake().settings["sound"], "off");
  EXPECT_FALSE(app_->SoundOn());
  app_->PlayClip(kTone, 1, 1);
  app_->LoopClip(kTicks, 1);
  EXPECT_EQ(Fake().sounds, std::vector<std::string>{"silence"}) << "nothing played while off";

  Fake().sounds.clear();
  app_->SetSoundOn(true);
  EXPECT_EQ(Fake().settings["sound"], "on");
  app_->PlayClip(kBlip, 1, 1);
  EXPECT_EQ(Fake().sounds, std::vector<std::string>{"play 2 at 1.00 x1.00"})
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

TEST_F(SoundChoice, SoundGetsReadyOnceTheMachineIsShownAndOnlyWhenOnWithSoundsToPlay) {
  const struct {
    const char* name;
    bool on;
    bool bank;
  } cases[] = {{"on", true, true}, {"off", false, true}, {"a program without sounds", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool on = c.on && c.bank;
    Fake().Reset();
    if (!c.on) Fake().settings["sound"] = "off";
    sound::SetBank(c.bank ? kBank : TSoundBank{});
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
      EXPECT_TRUE(Fake().sounds.empty()) << "sound off, or nothing to sound, opens nothing";
    }
    app_->PlayClip(kTone, 1, 1);
    EXPECT_EQ(Fake().sounds.size(), on ? 2u : 0u);
    app_.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// The mixer

float Peak(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float top = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) top = std::max(top, std::fabs(s[i]));
  return top;
}

// The first sample at or above a quarter of the loudest: where a listener hears it begin.
std::size_t Onset(const std::vector<float>& s, std::size_t from = 0) {
  const float level = Peak(s, from) / 4;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (std::fabs(s[i]) >= level && level > 0) return i;
  }
  return SIZE_MAX;
}

// The last sample that is not silence, and one past it.
std::size_t End(const std::vector<float>& s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == 0.0f) --end;
  return end;
}

// Upward zero crossings a second, between two samples.
double Frequency(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / (last - first) : 0;
}

// The mixer keeps its clips as 16-bit samples: each within half a step of what was made.
constexpr float kHalfStep = 0.5f / 32767.0f + 1e-7f;

std::vector<float> Render(sound::TMixer& mixer, int frames, std::uint64_t nowNs) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  mixer.Render(out.data(), frames, nowNs);
  return out;
}

TEST(Mixer, ASoundStartsInTheNextBufferAndALateOneJoinsWhereItWouldBe) {
  const auto alone = TestClip(kTone, kRate);
  const std::size_t ownOnset = Onset(alone);
  for (const std::uint64_t lateMs : {0u, 10u, 100u, 400u}) {
    SCOPED_TRACE(lateMs);
    sound::TMixer mixer(kRate, kBank);
    EXPECT_TRUE(mixer.Quiet());
    const std::uint64_t at = 1000 * kMs;
    mixer.Play(kTone, 1, 1, at);
    EXPECT_FALSE(mixer.Quiet());
    const auto out = Render(mixer, kRate, at + lateMs * kMs);
    // The limiter's look-ahead is all the delay there is.
    const auto d = static_cast<std::size_t>(mixer.Delay());
    if (lateMs * kMs <= sound::TMixer::kLateNs) {
      EXPECT_EQ(Onset(out), ownOnset + d) << "from its beginning, at the buffer's start";
      for (std::size_t i = 0; i < alone.size(); ++i) {
        ASSERT_NEAR(out[i + d], alone[i], kHalfStep) << i;
      }
    } else {
      // What is heard is the rest of the sound, as it would have sounded by now.
      const std::size_t skip = lateMs * kRate / 1000;
      ASSERT_LT(skip, alone.size());
      const std::size_t mid = (alone.size() - skip) / 2;
      EXPECT_NEAR(out[mid + d], alone[skip + mid], kHalfStep);
      EXPECT_LT(std::fabs(out[d]), 0.01f) << "faded in, not cut in";
    }
    EXPECT_TRUE(mixer.Quiet()) << "over within the second";
  }
}

TEST(Mixer, AClipLaterThanItsWholeLengthIsNotHeardNorOneThatIsNotThere) {
  sound::TMixer mixer(kRate, kBank);
  mixer.Play(kBlip, 1, 1, 0);
  mixer.Play(-1, 1, 1, 2000 * kMs);
  mixer.Play(kClips, 1, 1, 2000 * kMs);
  mixer.Loop(kClips, 1);
  const auto out = Render(mixer, 4800, 2000 * kMs);
  EXPECT_EQ(Peak(out), 0.0f);
  EXPECT_TRUE(mixer.Quiet());

  sound::TMixer none(kRate, TSoundBank{});
  none.Play(0, 1, 1, 0);
  none.Loop(0, 1);
  EXPECT_EQ(Peak(Render(none, 480, 0)), 0.0f) << "a program without sounds is silent";
}

TEST(Mixer, EachVoiceHasItsLevelAndPitch) {
  const auto alone = TestClip(kTone, kRate);
  const std::size_t length = alone.size();
  const double ownHz = Frequency(alone, 0, length);
  ASSERT_NEAR(ownHz, kToneHz, 2);
  const struct {
    float level, pitch;
  } cases[] = {{1, 1}, {0.5f, 1}, {1.12f, 1}, {1, 1.03f}, {0.9f, 0.97f}, {1, 1.5f}, {0.8f, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " x" + std::to_string(c.pitch));
    sound::TMixer mixer(kRate, kBank);
    mixer.Play(kTone, c.level, c.pitch, 0);
    const auto out = Render(mixer, kRate * 2, 0);
    // Its last few samples round to silence in the mixer's 16 bits, more of them played slower.
    EXPECT_NEAR(static_cast<double>(End(out) - static_cast<std::size_t>(mixer.Delay())),
                length / c.pitch, 3 / c.pitch)
        << "shorter as it is higher";
    EXPECT_NEAR(Frequency(out, 0, End(out)) / ownHz, c.pitch, 0.002);
    EXPECT_NEAR(Peak(out) / Peak(alone), c.level, 0.01);
    if (c.pitch == 1) {
      const auto d = static_cast<std::size_t>(mixer.Delay());
      for (std::size_t i = 0; i < length; i += 97) {
        ASSERT_NEAR(out[i + d], c.level * alone[i], c.level * kHalfStep) << i;
      }
    }
  }
}

TEST(Mixer, ALoopFollowsItsLevelWithoutAJumpAndEndsAtNothing) {
  sound::TMixer mixer(kRate, kBank);
  const std::uint64_t t = 0;
  mixer.Loop(kTicks, 1);
  const auto full = Render(mixer, kRate / 2, t);
  EXPECT_NEAR(Peak(full), 0.2, 0.01) << "looped on past its own 0.1 s";
  EXPECT_GT(Peak(full, kRate / 2 - kRate / 20), 0.15f);
  mixer.Loop(kTicks, 1.0f / 3);
  const auto ramp = Render(mixer, kRate / 100, t);
  const auto third = Render(mixer, kRate / 2 - kRate / 100, t);
  EXPECT_NEAR(Peak(third) / Peak(full), 1.0 / 3, 0.05);
  // No step in loudness bigger than the ticks' own within the 5 ms ramp.
  for (std::size_t i = 1; i < ramp.size(); ++i) ASSERT_LT(std::fabs(ramp[i] - ramp[i - 1]), 0.1f);
  mixer.Loop(kTicks, 0);
  Render(mixer, kRate / 100, t);  // 10 ms: the loop fades in 5
  EXPECT_TRUE(mixer.Quiet());
  EXPECT_EQ(Peak(Render(mixer, kRate / 10, t)), 0.0f);
}

// The wave between the samples as a device draws it, four points a sample from a long windowed
// sinc: the loudest of them.
float TruePeak(const std::vector<float>& s) {
  constexpr int kSide = 32;
  float top = Peak(s);
  for (int q = 1; q < 4; ++q) {
    std::vector<double> w;
    for (int j = -kSide + 1; j <= kSide; ++j) {
      const double t = j - q / 4.0;
      w.push_back(std::sin(kPi * t) / (kPi * t) * (0.5 + 0.5 * std::cos(kPi * t / (kSide + 1))));
    }
    for (std::size_t i = kSide; i + kSide < s.size(); ++i) {
      double v = 0;
      for (std::size_t j = 0; j < w.size(); ++j) v += w[j] * s[i - kSide + 1 + j];
      top = std::max(top, static_cast<float>(std::fabs(v)));
    }
  }
  return top;
}

// 1 dB under full scale.
constexpr float kMinus1Db = 0.8913f;

TEST(Mixer, SoundsThatMeetStayUnderTheCeilingBetweenTheSamplesTooAndSilenceEndsThemAll) {
  const struct {
    const char* name;
    std::vector<std::pair<int, float>> voices;  // clip and level
  } cases[] = {
      {"a dozen at once",
       {{kTone, 1},
        {kBlip, 1},
        {kTone, 1},
        {kBlip, 1},
        {kTone, 1},
        {kBlip, 1},
        {kTone, 1},
        {kBlip, 1},
        {kTone, 1},
        {kBlip, 1},
        {kTone, 1},
        {kBlip, 1}}},
      {"peaks between the samples", {{kBright, 3.5f}}},
      {"bright over a tone", {{kBright, 1.5f}, {kTone, 1.2f}}},
      {"one at four times its level", {{kTone, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sound::TMixer mixer(kRate, kBank);
    for (const auto& [clip, level] : c.voices) mixer.Play(clip, level, 1, 0);
    mixer.Loop(kTicks, 1);
    const auto out = Render(mixer, kRate / 2, 0);
    EXPECT_LE(Peak(out), sound::kCeiling + 1e-6f);
    EXPECT_GT(Peak(out), sound::kCeiling * 0.7f) << "limited, not silenced";
    EXPECT_LE(TruePeak(out), kMinus1Db) << "between the samples too";
    // Never cut flat: no run of samples held at one value.
    int flat = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
      flat = out[i] == out[i - 1] && out[i] != 0 ? flat + 1 : 0;
      ASSERT_LT(flat, 3) << i;
    }
  }

  sound::TMixer mixer(kRate, kBank);
  mixer.Play(kTone, 4, 1, 0);
  mixer.Loop(kTicks, 1);
  Render(mixer, kRate / 10, 0);

  mixer.Silence();
  EXPECT_EQ(Peak(Render(mixer, kRate / 10, 0)), 0.0f);
  EXPECT_TRUE(mixer.Quiet());
}

// The limiter alone, sample by sample.
std::vector<float> Limited(sound::TLimiter& limiter, const std::vector<float>& in) {
  std::vector<float> out;
  for (float v : in) out.push_back(limiter.Process(v));
  return out;
}

TEST(Limiter, LooksAheadAtMost5MsAndBringsTheGainDownBeforeThePeakNotAfter) {
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    sound::TLimiter limiter(rate, sound::kCeiling);
    EXPECT_LE(limiter.Delay(), rate * 5 / 1000);
    EXPECT_GE(limiter.Delay(), rate / 1000) << "a millisecond to bring the gain down in";
    // Quiet, then at once a tone three times the ceiling: its very first crest is held.
    std::vector<float> in(static_cast<std::size_t>(rate / 5), 0.0f);
    for (std::size_t i = in.size() / 2; i < in.size(); ++i) {
      in[i] = static_cast<float>(3 * std::sin(2 * kPi * 1000 * static_cast<double>(i) / rate));
    }
    const auto out = Limited(limiter, in);
    EXPECT_LE(Peak(out), sound::kCeiling + 1e-6f);
    const auto d = static_cast<std::size_t>(limiter.Delay());
    // What comes out is what went in, only softer: the same wave, delayed.
    for (std::size_t i = d; i < out.size(); i += 13) {
      if (std::fabs(in[i - d]) > 0.5f) {
        EXPECT_GT(out[i] * in[i - d], 0.0f) << i;
      }
    }
  }
}

TEST(Limiter, PassesWhatIsUnderTheCeilingAsItIsAndLetsGoWithin50Ms) {
  sound::TLimiter limiter(kRate, sound::kCeiling);
  const auto d = static_cast<std::size_t>(limiter.Delay());
  // A quiet tone throughout, a loud burst of 20 ms in its middle.
  std::vector<float> in(static_cast<std::size_t>(kRate), 0.0f);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    in[i] = static_cast<float>((t >= 0.3 && t < 0.32 ? 2.0 : 0.2) * std::sin(2 * kPi * 500 * t));
  }
  const auto out = Limited(limiter, in);
  for (std::size_t i = d; i < static_cast<std::size_t>(0.29 * kRate); ++i) {
    ASSERT_EQ(out[i], in[i - d]) << "untouched before the burst, at " << i;
  }
  EXPECT_LE(Peak(out), sound::kCeiling + 1e-6f);
  // 300 ms after the burst the tone is back to what it was, within a hundredth.
  const auto from = static_cast<std::size_t>(0.62 * kRate);
  EXPECT_NEAR(Peak(out, from + d), Peak(in, from), 0.01 * 0.2);
  EXPECT_LT(Peak(out, static_cast<std::size_t>(0.33 * kRate) + d,
                 static_cast<std::size_t>(0.36 * kRate) + d),
            0.2f * 0.9f)
      << "it lets go gradually, not at once";

  // Reset forgets it all: nothing of the tone comes out after it.
  limiter.Reset();
  EXPECT_TRUE(limiter.Idle());
  EXPECT_EQ(Peak(Limited(limiter, std::vector<float>(d + 10, 0.0f))), 0.0f);
}

TEST(Mixer, TheOldestVoiceGivesWayToASeventeenth) {
  sound::TMixer mixer(kRate, kBank);
  for (std::size_t k = 0; k <= sound::TMixer::kVoices; ++k) {
    mixer.Play(k == 0 ? kTone : kBlip, 0.01f, 1, 0);
  }
  const auto out = Render(mixer, kRate, 0);
  EXPECT_LE(End(out), TestClip(kBlip, kRate).size() + static_cast<std::size_t>(mixer.Delay()))
      << "the long tone was let go";
  EXPECT_GT(Peak(out), 0.0f);
}

}  // namespace
}  // namespace tk
