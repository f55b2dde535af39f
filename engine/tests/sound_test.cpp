// sound_test.cpp — what the machine sounds like and when: each sound against the picture it
// belongs to, on virtual time with a scripted random source.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using sounds::TSound;

std::string Name(TSound s) {
  switch (s) {
    case TSound::sndPress:
      return "press";
    case TSound::sndSpin:
      return "spin";
    case TSound::sndStop:
      return "stop";
    case TSound::sndWin:
      return "win";
    case TSound::sndHold:
      return "hold";
    case TSound::sndRelease:
      return "release";
    case TSound::sndAutoOn:
      return "auto on";
    case TSound::sndAutoOff:
      return "auto off";
  }
  return "?";
}

class SoundTest : public MachineTest {
 protected:
  void SetUp() override {
    services.randoms = {0, 0, 0};  // every reel starts at stop 1
    ASSERT_TRUE(InitGame());
    game.Redraw();
    log.clear();
  }

  // The scripted step counts that bring reels resting at `from` to these symbols.
  std::deque<int> StepsTo(TSymbol s1, TSymbol s2, TSymbol s3) const {
    const TSymbol wanted[] = {s1, s2, s3};
    std::deque<int> steps;
    for (int i = 1; i <= kReels; ++i) {
      int r = 0;
      // Reel i advances r + 26 i stops; some r of 0 to 25 reaches every stop of 21.
      while (game.Wheels[i].Symbols[(game.Wheels[i].Position - 1 + r + 26 * i) % kStops + 1] !=
             wanted[i - 1]) {
        ++r;
      }
      steps.push_back(r);
    }
    return steps;
  }

  void RollWith(const std::deque<int>& steps) {
    services.sounds.clear();
    services.randoms = steps;
    game.Roll();
  }

  std::vector<std::string> Heard() const {
    std::vector<std::string> heard;
    for (const auto& s : services.sounds)
      heard.push_back(Name(s.sound) + " " + std::to_string(s.value));
    return heard;
  }
};

TEST_F(SoundTest, EachSoundOfARollComesRightAfterItsPicture) {
  RollWith(StepsTo(symBar, symBar, symBar));
  ASSERT_EQ(game.LastWin, 500);
  EXPECT_THAT(Heard(), ElementsAre("press 0", "spin 3", "stop 1", "spin 2", "stop 2", "spin 1",
                                   "stop 3", "spin 0", "win 500"));

  // What was painted last before each sound, with nothing waited for in between: the sound
  // starts with the picture that the next flush puts on the screen.
  const auto& s = services.sounds;
  auto before = [&](std::size_t k) -> const TEvent& { return log.at(s[k].after - 1); };
  ASSERT_EQ(before(0).kind, TEvent::Paint);
  EXPECT_EQ(before(0).control, "Image_Roll");
  EXPECT_EQ(before(0).graphic, game.RollDownPicture->Picture()->Graphic());
  EXPECT_EQ(log.at(s[0].after).kind, TEvent::Sleep) << "the press is heard before its 150 ms";
  EXPECT_EQ(log.at(s[0].after).ms, kRollPressMs);

  ASSERT_EQ(before(1).kind, TEvent::Paint);
  EXPECT_EQ(before(1).control, "Image1");
  EXPECT_EQ(before(1).graphic, Blur(game.Wheels[1].Symbols[2])) << "the first blurred step";
  EXPECT_EQ(s[1].at, kRollPressMs + kStepMs);

  for (std::size_t k : {2u, 4u, 6u}) {
    const int reel = s[k].value;
    SCOPED_TRACE("stop of reel " + std::to_string(reel));
    ASSERT_EQ(before(k).kind, TEvent::Paint);
    EXPECT_EQ(before(k).control, "Image" + std::to_string(reel));
    EXPECT_EQ(before(k).graphic, Sharp(symBar)) << "the sharp picture it came to rest on";
    EXPECT_EQ(s[k + 1].after, s[k].after) << "the rattle thins with the same picture";
  }

  // The win with the credits that show it: the last paint of the roll, at the same moment as
  // the last stop, since the final redraw waits for nothing.
  EXPECT_EQ(s[8].after, log.size());
  EXPECT_EQ(log.back().control, "image_numbers_4");
  EXPECT_EQ(s[8].at, s[6].at);
  EXPECT_EQ(services.now, s[8].at);
}

TEST_F(SoundTest, TheWinSoundsWhatTheLinePaid) {
  const struct {
    const char* line;
    TSymbol s1, s2, s3;
    int pays;
  } cases[] = {
      {"nothing", symBell, symMelon, symPlum, 0},
      {"a pair that pays nothing", symMelon, symMelon, symPlum, 0},
      {"one cherry", symCherry, symOrange, symPlum, 2},
      {"two cherries", symCherry, symCherry, symPlum, 6},
      {"cherry and joker", symCherry, symJoker, symPlum, 6},
      {"three cherries", symCherry, symCherry, symCherry, 10},
      {"three oranges", symOrange, symOrange, symOrange, 20},
      {"three melons by the joker", symMelon, symJoker, symMelon, 50},
      {"three bells", symBell, symBell, symBell, 150},
      {"three bars", symBar, symBar, symBar, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RollWith(StepsTo(c.s1, c.s2, c.s3));
    ASSERT_EQ(game.LastWin, c.pays);
    ASSERT_FALSE(services.sounds.empty());
    const auto& last = services.sounds.back();
    if (c.pays == 0) {
      EXPECT_EQ(last.sound, TSound::sndSpin) << "a roll that pays nothing ends with the rattle";
      for (const auto& s : services.sounds) EXPECT_NE(s.sound, TSound::sndWin);
    } else {
      EXPECT_EQ(last.sound, TSound::sndWin);
      EXPECT_EQ(last.value, c.pays);
    }
    game.HoldAllowed = false;  // the next case's roll uses no holds
  }
}

TEST_F(SoundTest, HeldReelsNeitherRattleNorStop) {
  RollWith(StepsTo(symBell, symMelon, symPlum));
  ASSERT_TRUE(game.HoldAllowed);
  services.sounds.clear();
  game.ToggleHold(1);
  game.ToggleHold(3);
  game.ToggleHold(2);  // a third hold is refused, silently as the machine refuses it
  game.ToggleHold(3);
  EXPECT_THAT(Heard(), ElementsAre("hold 1", "hold 3", "release 3"));
  for (const auto& s : services.sounds) {
    EXPECT_EQ(log.at(s.after - 1).control, "image_numbers_4") << "after the hold's whole redraw";
  }

  RollWith(StepsTo(symBell, symCherry, symCherry));
  EXPECT_THAT(Heard(), ElementsAre("press 0", "spin 2", "stop 2", "spin 1", "stop 3", "spin 0"));
}

TEST_F(SoundTest, AutoplayIsHeardToStartAndStopAndMakesNoHoldsOfItsOwnHeard) {
  // Autoplay from a pair with holds open: its own holds are not heard; it runs two passes,
  // the pump stopping it during the second.
  RollWith(StepsTo(symMelon, symMelon, symPlum));
  ASSERT_TRUE(game.HoldAllowed);
  services.sounds.clear();
  int pumps = 0;
  services.onPump = [&] {
    if (++pumps == 2) game.StopAutoPlay();
  };
  game.AutoPlay();
  ASSERT_FALSE(services.sounds.empty());
  EXPECT_EQ(services.sounds.front().sound, TSound::sndAutoOn);
  EXPECT_EQ(services.sounds.back().sound, TSound::sndAutoOff);
  int presses = 0;
  for (const auto& s : services.sounds) {
    EXPECT_NE(s.sound, TSound::sndHold);
    EXPECT_NE(s.sound, TSound::sndRelease);
    presses += s.sound == TSound::sndPress ? 1 : 0;
  }
  EXPECT_EQ(presses, 2);
}

TEST_F(SoundTest, ANestedAutoplayIsHeardOnceAndARefusedRollNotAtAll) {
  game.Credits = 0;
  int pumps = 0;
  services.onPump = [&] {
    if (++pumps == 1) {
      game.AutoPlay();  // a second Space inside the pump: one more loop, no second start heard
    }
  };
  services.sounds.clear();
  game.AutoPlay();
  EXPECT_THAT(Heard(), ElementsAre("auto on 0", "auto off 0"));
}

TEST_F(SoundTest, TheMachinesVoiceVariesFromItsOwnSourceAndTheReelsLandAsEver) {
  // The same rolls told to the machine's real voice, whose variation draws from its own source:
  // the reels ask the same numbers and land where they did.
  const auto steps = StepsTo(symBar, symCherry, symPlum);
  RollWith(steps);
  const std::vector<int> asked = services.randomCalls;
  const std::array<std::int32_t, 3> landed = {game.Wheels[1].Position, game.Wheels[2].Position,
                                              game.Wheels[3].Position};
  tk::TRandomGenerator chance;
  chance.Seed(3);
  sounds::TMachineSounds voice(services, chance);
  TRullamo voiced(services, voice);
  services.randoms = {0, 0, 0};
  ASSERT_TRUE(InitGame("Datamappe", &voiced));
  voiced.Redraw();
  services.randomCalls.clear();
  services.randoms = steps;
  voiced.Roll();
  EXPECT_EQ(services.randomCalls, std::vector<int>(asked.end() - 3, asked.end()));
  EXPECT_EQ(voiced.Wheels[1].Position, landed[0]);
  EXPECT_EQ(voiced.Wheels[2].Position, landed[1]);
  EXPECT_EQ(voiced.Wheels[3].Position, landed[2]);
}

// A machine whose data folder is not there.
class BrokenMachineSoundTest : public MachineTest {};

TEST_F(BrokenMachineSoundTest, IsSilent) {
  ASSERT_FALSE(InitGame("NoSuchFolder"));
  game.Redraw();
  game.Roll();
  game.ToggleHold(1);
  game.AutoPlay();
  EXPECT_THAT(services.sounds, IsEmpty());
}

}  // namespace
