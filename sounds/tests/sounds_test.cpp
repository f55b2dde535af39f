// sounds_test.cpp — the machine's sounds: each clip as it is made, which moment plays which, and
// how a press and a stop vary from one time to the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "sounds.h"
#include "synthesis.h"
#include "toolkit.h"

namespace sounds {
namespace {

// Seconds divides by this, so only clips made at this rate may be passed to it.
constexpr int kRate = 48000;

// Finds a clip's index by its name in kClips. An unknown name gives -2 rather than the -1 that
// ClipOf returns for a moment without sound, so a misspelt name in a table of cases fails instead
// of passing as silence.
int Named(const std::string& name) {
  for (int i = 0; i < kClipCount; ++i) {
    if (name == kClips[i].name) return i;
  }
  return -2;
}

// The highest magnitude in the half-open range from `from` to `to`, with `to` cut to the clip's
// length. An empty clip or range gives 0.
float Peak(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float top = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) top = std::max(top, std::fabs(s[i]));
  return top;
}

double Seconds(const std::vector<float>& s) {
  return static_cast<double>(s.size()) / kRate;
}

// ---------------------------------------------------------------------------------------------
// The clips as they are made

TEST(Clips, EachIsModerateAndStartsAndEndsWithoutAClick) {
  for (int clip = 0; clip < kClipCount; ++clip) {
    SCOPED_TRACE(kClips[clip].name);
    for (int rate : {22050, 44100, 48000}) {
      const std::vector<float> s = Synthesise(clip, rate);
      // At least 20 ms must be there, 960 samples at 48 kHz. It is an ASSERT because front() and
      // back() below may not be called on an empty vector.
      ASSERT_GT(s.size(), static_cast<std::size_t>(rate / 50));
      EXPECT_LE(Peak(s), kPeak + 1e-6f);
      EXPECT_GT(Peak(s), kPeak / 4) << "heard at all";
      EXPECT_LT(std::fabs(s.front()), 0.01f);
      EXPECT_LT(std::fabs(s.back()), 0.01f);
      // Faded in over its first milliseconds, not switched on.
      EXPECT_LT(Peak(s, 0, static_cast<std::size_t>(rate / 2000)), 0.1f);
    }
  }
  // Synthesise must turn these down before it looks into kClips or divides by the rate.
  EXPECT_TRUE(Synthesise(-1, kRate).empty());
  EXPECT_TRUE(Synthesise(kClipCount, kRate).empty());
  EXPECT_TRUE(Synthesise(0, 0).empty());
}

TEST(Clips, TheWinGrowsWithThePayAndTheTopPayIsAJackpot) {
  // In rising order, so that a pay's place here is also the tier it must have.
  const int pays[] = {2, 6, 10, 20, 30, 50, 100, 150, 500};
  double before = 0;
  for (int k = 0; k < 9; ++k) {
    SCOPED_TRACE(pays[k]);
    EXPECT_EQ(WinTier(pays[k]), k);
    // The length is what Finish leaves after cutting the tail. Each tier below the jackpot adds
    // one note 0.07 s later, so the cut falls later too.
    const double length = Seconds(Synthesise(ClipOf(TSound::sndWin, pays[k]), kRate));
    EXPECT_GT(length, before);
    before = length;
  }
  // With a decay of 0.045 s, a note falls 54 dB in about 6.2 decays, or 0.28 s. The seventh step
  // up starts its last note at 0.49 s and so ends near 0.77 s, just inside the next limit; a
  // longer decay or spacing would soon break both.
  EXPECT_LE(Seconds(Synthesise(Named("win2"), kRate)), 0.3)
      << "the smallest win is short, in autoplay too";
  EXPECT_LT(Seconds(Synthesise(Named("win150"), kRate)), 0.8);
  EXPECT_GT(Seconds(Synthesise(Named("win500"), kRate)), 1.5);
  EXPECT_EQ(WinTier(1000), kJackpotTier);
}

TEST(Clips, EachReelStopsWithASoundOfItsOwn) {
  const auto one = Synthesise(Named("stop1"), kRate);
  const auto two = Synthesise(Named("stop2"), kRate);
  const auto three = Synthesise(Named("stop3"), kRate);
  EXPECT_NE(one, two);
  EXPECT_NE(two, three);
  // Both are struck from the same partials and differ only in their glide: up into the pitch for a
  // hold, down from it for a release.
  EXPECT_NE(Synthesise(Named("hold1"), kRate), Synthesise(Named("release1"), kRate));
}

TEST(Clips, TheBankMakesWhatTheSynthesisMakes) {
  const tk::TSoundBank bank = Bank();
  ASSERT_EQ(bank.count, kClipCount);
  // Exact equality of floats can be asked for because the synthesis draws from fixed seeds and
  // keeps nothing between calls.
  for (int clip : {0, kRattleClip, kClipCount - 1}) {
    EXPECT_EQ(bank.make(clip, 44100), Synthesise(clip, 44100));
  }
}

// ---------------------------------------------------------------------------------------------
// Which moment plays which

TEST(Moments, EveryMomentFindsItsOwnClipInTheOneList) {
  std::vector<std::vector<float>> made;
  for (int i = 0; i < kClipCount; ++i) {
    const TClipOf& c = kClips[i];
    SCOPED_TRACE(c.name);
    // The way back from a clip's sound and value must lead to the same entry, so two entries with
    // the same pair would fail here.
    EXPECT_EQ(ClipOf(c.sound, c.value), i);
    made.push_back(Synthesise(i, kRate));
    // Compares the new clip with each one made before it, so that no two entries sound identical.
    for (int j = 0; j < i; ++j) EXPECT_NE(made[static_cast<std::size_t>(j)], made.back());
  }
  EXPECT_EQ(kClips[kRattleClip].sound, TSound::sndSpin);
  // Moments between and past the list's own values.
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
  // A win between two pays takes the lower one's clip (499 plays win150), but any win below the
  // smallest pay still plays win2. Reel numbers outside 1 to 3 go to the nearest reel.
  for (const auto& c : cues) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.sound)) + " " + std::to_string(c.value));
    EXPECT_EQ(ClipOf(c.sound, c.value), c.clip ? Named(c.clip) : -1);
  }
}

// The toolkit's side as the machine's voice uses it: what it was asked to play.
class Heard : public tk::TServices {
 public:
  struct TPlayed {
    int clip;
    float level;
    float pitch;
    bool loop;
  };
  void Sleep(unsigned) override {}
  void Randomize() override { ++draws; }
  // Counts the call, then returns 0 through the comma operator.
  int Random(int) override { return ++draws, 0; }
  void ProcessMessages() override {}
  void ShowMessage(const std::string&) override {}
  std::string ExeFolder() override { return {}; }
  void PlayClip(int clip, float level, float pitch) override {
    played.push_back({clip, level, pitch, false});
  }
  // A loop is given no pitch, so 1 is recorded for it.
  void LoopClip(int clip, float level) override { played.push_back({clip, level, 1, true}); }

  std::vector<TPlayed> played;
  int draws = 0;  // the reels' random source, which the sounds must leave alone
};

tk::TRandomGenerator Seeded(std::uint64_t seed) {
  tk::TRandomGenerator chance;
  chance.Seed(seed);
  return chance;
}

TEST(Moments, EachPlaysItsClipAndTheRattleIsALoopAsLoudAsHowManyReelsSpin) {
  Heard heard;
  TMachineSounds voice(heard, Seeded(1));
  const struct {
    TSound sound;
    int value;
    const char* clip;  // nullptr: nothing
    bool loop;
    // A negative level marks a sound that varies; its level and pitch are not compared here.
    float level;  // for those that never vary
  } cases[] = {
      {TSound::sndSpin, 3, "rattle", true, 1.0f}, {TSound::sndSpin, 2, "rattle", true, 2.0f / 3},
      {TSound::sndSpin, 0, "rattle", true, 0.0f}, {TSound::sndSpin, 7, "rattle", true, 1.0f},
      {TSound::sndWin, 150, "win150", false, 1},  {TSound::sndWin, 0, nullptr, false, 0},
      {TSound::sndHold, 2, "hold2", false, 1},    {TSound::sndRelease, 3, "release3", false, 1},
      {TSound::sndAutoOn, 0, "autoon", false, 1}, {TSound::sndPress, 0, "press", false, -1},
      {TSound::sndStop, 2, "stop2", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.sound)) + " " + std::to_string(c.value));
    // Leaves only what the next cue plays, so the count below belongs to that case alone.
    heard.played.clear();
    voice.Cue(c.sound, c.value);
    if (!c.clip) {
      EXPECT_TRUE(heard.played.empty());
      continue;
    }
    ASSERT_EQ(heard.played.size(), 1u);
    const Heard::TPlayed& p = heard.played[0];
    EXPECT_EQ(p.clip, Named(c.clip));
    EXPECT_EQ(p.loop, c.loop);
    if (c.level >= 0) {
      // For the rattle the value is the number of reels spinning out of three: 2 gives two thirds
      // of the mix's level, 7 counts as three, and 0 still sends a loop, at level 0.
      EXPECT_FLOAT_EQ(p.level, static_cast<float>(c.level * MixLevel())) << "at the mix's level";
      EXPECT_EQ(p.pitch, 1.0f);
    }
  }
  EXPECT_EQ(heard.draws, 0) << "no draw from the reels' source";
}

TEST(Moments, PressesAndStopsVaryWithinTheirBoundsAndTheStopsKeepTheirOrder) {
  Heard heard;
  TMachineSounds voice(heard, Seeded(20270105));
  constexpr int kTimes = 3000;
  for (int k = 0; k < kTimes; ++k) {
    voice.Cue(TSound::sndPress, 0);
    for (int reel = 1; reel <= 3; ++reel) voice.Cue(TSound::sndStop, reel);
  }
  // One press and three stops a round, 12000 clips in all.
  ASSERT_EQ(heard.played.size(), 4u * kTimes);
  for (const char* name : {"press", "stop1", "stop2", "stop3"}) {
    SCOPED_TRACE(name);
    std::vector<double> pitches, levelsDb;
    for (const Heard::TPlayed& p : heard.played) {
      if (p.clip != Named(name)) continue;
      pitches.push_back(p.pitch);
      // Turns the level factor back into decibels and takes off the mix's share, which leaves the
      // variation alone, centred on 0.
      levelsDb.push_back(20 * std::log10(p.level) - kMixLevelDb);  // from the mix's level
    }
    // Also makes sure the lists are not empty, as the iterators from minmax_element are
    // dereferenced below.
    ASSERT_EQ(pitches.size(), static_cast<std::size_t>(kTimes));
    const auto [lowPitch, highPitch] = std::minmax_element(pitches.begin(), pitches.end());
    const auto [lowDb, highDb] = std::minmax_element(levelsDb.begin(), levelsDb.end());
    // The whole range is used, and never more.
    EXPECT_GE(*lowPitch, 1 - kPitchSpread - 1e-6);
    EXPECT_LE(*highPitch, 1 + kPitchSpread + 1e-6);
    // Each end must come within the outer tenth of its side. If the draws are even, that is a
    // twentieth of the whole range, which 3000 draws all but surely reach.
    EXPECT_LT(*lowPitch, 1 - 0.9 * kPitchSpread);
    EXPECT_GT(*highPitch, 1 + 0.9 * kPitchSpread);
    EXPECT_GE(*lowDb, -kLevelSpreadDb - 1e-4);
    EXPECT_LE(*highDb, kLevelSpreadDb + 1e-4);
    EXPECT_LT(*lowDb, -0.9 * kLevelSpreadDb);
    EXPECT_GT(*highDb, 0.9 * kLevelSpreadDb);
    // And seldom the same twice: an hour of autoplay does not hear one thud over and over.
    EXPECT_GT(std::set<double>(pitches.begin(), pitches.end()).size(), 1000u);
    // Pitch and level are drawn apart: a higher thud is not always a louder one.
    double together = 0;
    for (std::size_t i = 0; i < pitches.size(); ++i) together += (pitches[i] - 1) * levelsDb[i];
    // The mean product of the two deviations is near 0 when they are independent. Were they one
    // even draw, it would be a third of the product of the spreads, well over the tenth allowed.
    EXPECT_LT(std::fabs(together / kTimes), 0.1 * kPitchSpread * kLevelSpreadDb);
  }
  // Each reel stops lower than the one before it, however its thud strays.
  for (int reel = 2; reel <= 3; ++reel) {
    // The highest stray of this reel against the lowest of the one before. For 440 and 370 Hz this
    // holds while the spread is under 70/810, about 8.6%; 370 and 311 Hz give nearly the same
    // limit.
    EXPECT_LT(kStopPitch[reel - 1] * (1 + kPitchSpread), kStopPitch[reel - 2] * (1 - kPitchSpread))
        << "reel " << reel;
  }
  EXPECT_EQ(heard.draws, 0) << "no draw from the reels' source";
}

TEST(Moments, ASeedGivesTheSameVariationAndAnotherSeedAnother) {
  // Each run builds its own listener and voice, so nothing but the seed can make two runs differ.
  // Pitch and level of 20 stops, going round the three reels, are returned in turn.
  auto run = [](std::uint64_t seed) {
    Heard heard;
    TMachineSounds voice(heard, Seeded(seed));
    std::vector<float> drawn;
    for (int k = 0; k < 20; ++k) {
      voice.Cue(TSound::sndStop, 1 + k % 3);
      drawn.push_back(heard.played.back().pitch);
      drawn.push_back(heard.played.back().level);
    }
    return drawn;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

}  // namespace
}  // namespace sounds
