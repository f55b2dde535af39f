// play_test.cpp — rolls, holds and autoplay on virtual time with a scripted random source.
#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "engine_fixture.h"

using ::testing::ElementsAre;

namespace {

// Step counts: reel i advances Random(26) + 26 * i stops.  From stops 1, 1, 1 these land on:
const std::deque<int> kLoseBellMelonPlum = {0, 0, 0};     // 26, 52, 78 steps
const std::deque<int> kWinThreeBars = {1, 17, 12};        // 27, 69, 90 steps: 500
const std::deque<int> kLoseMelonMelonPlum = {19, 0, 0};   // a pair that pays nothing
const std::deque<int> kHeld1WinThreeMelons = {0, 14, 9};  // with reel 1 held on its melon

class PlayTest : public MachineTest {
 protected:
  void SetUp() override {
    services.randoms = {0, 0, 0};  // every reel starts at stop 1
    ASSERT_TRUE(InitGame());
    log.clear();
  }

  void RollWith(const std::deque<int>& steps) {
    services.randoms = steps;
    game.Roll();
  }

  std::set<int> HeldReels() const {
    std::set<int> held;
    for (int i = 1; i <= kReels; ++i)
      if (game.Wheels[i].Held) held.insert(i);
    return held;
  }
};

// ---------------------------------------------------------------------------------------------
// One roll, wait by wait and paint by paint

TEST_F(PlayTest, OneRollFollowsItsSchedule) {
  services.randoms = {5, 10, 25};  // 31, 62 and 103 steps
  const int steps[] = {0, 31, 62, 103};
  game.Roll();

  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0].kind, TEvent::Paint);
  EXPECT_EQ(log[0].control, "Image_Roll");
  EXPECT_EQ(log[0].graphic, game.RollDownPicture->Picture()->Graphic());
  EXPECT_EQ(log[1].kind, TEvent::Sleep);
  EXPECT_EQ(log[1].ms, kRollPressMs);
  EXPECT_EQ(log[2].control, "Image_Roll");
  EXPECT_EQ(log[2].graphic, game.RollUpPicture->Picture()->Graphic());
  const int stake[] = {9, 4, 0, 0, 0};  // 49 credits, before the reels move
  for (int i = 0; i < kDigits; ++i) {
    EXPECT_EQ(log[3 + i].control, "image_numbers_" + std::to_string(i));
    EXPECT_EQ(log[3 + i].graphic, Digit(stake[i]));
  }

  // The spin: each 5 ms wait is followed by that reel's next stop, blurred; a reel that has
  // run its steps shows its stop sharp and is not painted again until the final redraw.
  int position[] = {0, 1, 1, 1};
  int blurred[] = {0, 0, 0, 0};
  std::vector<int> restOrder;
  std::size_t k = 8;
  for (; k < log.size() && restOrder.size() < 3; ++k) {
    ASSERT_EQ(log[k].kind, TEvent::Sleep) << k;
    ASSERT_EQ(log[k].ms, kStepMs);
    ASSERT_EQ(log[k + 1].kind, TEvent::Paint);
    const int reel = log[k + 1].control[5] - '0';
    ASSERT_TRUE(reel >= 1 && reel <= 3) << log[k + 1].control;
    ASSERT_EQ(std::count(restOrder.begin(), restOrder.end(), reel), 0) << "reel moved after rest";
    position[reel] = position[reel] % kStops + 1;
    EXPECT_EQ(log[k + 1].graphic, Blur(game.Wheels[reel].Symbols[position[reel]]));
    ++k;
    if (++blurred[reel] == steps[reel]) {
      ++k;
      EXPECT_EQ(log[k].control, log[k - 1].control);
      EXPECT_EQ(log[k].graphic, Sharp(game.Wheels[reel].Symbols[position[reel]]));
      restOrder.push_back(reel);
    }
  }
  EXPECT_THAT(restOrder, ElementsAre(1, 2, 3));
  EXPECT_EQ(SleepsOf(kStepMs), 31 + 62 + 103);
  for (int i = 1; i <= kReels; ++i) {
    EXPECT_EQ(game.Wheels[i].Position, (1 - 1 + steps[i]) % kStops + 1);
    EXPECT_EQ(Shown(reels[i - 1]), Sharp(game.SymbolAt(i)));
  }
  // What is left is the final redraw, which waits for nothing.
  for (; k < log.size(); ++k) EXPECT_EQ(log[k].kind, TEvent::Paint);
  EXPECT_EQ(Shown(roll), game.RollUpPicture->Picture()->Graphic());
}

TEST_F(PlayTest, EveryRollDrawsItsStepsInRangeReelByReel) {
  for (int n = 0; n < 200; ++n) {
    services.randomCalls.clear();
    log.clear();
    game.Credits = 10;
    game.Roll();
    EXPECT_THAT(services.randomCalls, ElementsAre(26, 26, 26));
    const int waits = SleepsOf(kStepMs);
    EXPECT_GE(waits, 26 + 52 + 78);
    EXPECT_LE(waits, 51 + 77 + 103);
  }
}

// ---------------------------------------------------------------------------------------------
// Credits

TEST_F(PlayTest, WithoutCreditsARollOnlyEndsAutoplay) {
  game.Credits = 0;
  game.AutoPlaying = true;
  const auto positions = game.Wheels;
  game.Roll();
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(game.Credits, 0);
  for (int i = 1; i <= kReels; ++i) EXPECT_EQ(game.Wheels[i].Position, positions[i].Position);
  EXPECT_TRUE(roll->Picture()->Empty());
}

TEST_F(PlayTest, TheLastCreditShowsZerosDuringTheSpinAndLeavesTheWin) {
  game.Credits = 1;
  RollWith(kLoseBellMelonPlum);
  for (int i = 0; i < kDigits; ++i) EXPECT_EQ(log[3 + i].graphic, Digit(0));
  EXPECT_EQ(game.LastWin, 0);
  EXPECT_EQ(game.Credits, 0);

  log.clear();
  game.Roll();
  EXPECT_TRUE(log.empty()) << "no credits, no roll";

  game.Credits = 1;
  game.Wheels[1].Position = game.Wheels[2].Position = game.Wheels[3].Position = 1;
  RollWith(kWinThreeBars);
  EXPECT_EQ(game.LastWin, 500);
  EXPECT_EQ(game.Credits, 500);
}

TEST_F(PlayTest, AWinIsAddedAndShown) {
  RollWith(kWinThreeBars);
  EXPECT_EQ(game.LastWin, 500);
  EXPECT_EQ(game.Credits, 50 - 1 + 500);
  const int shown[] = {9, 4, 5, 0, 0};
  for (int i = 0; i < kDigits; ++i) EXPECT_EQ(Shown(digits[i]), Digit(shown[i]));
}

// ---------------------------------------------------------------------------------------------
// Holds

TEST_F(PlayTest, HoldsAreClosedRightAfterStartUp) {
  game.ToggleHold(1);
  EXPECT_EQ(game.HeldCount(), 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(PlayTest, OnlyARollWithoutHoldsThatPaidNothingOpensThem) {
  const struct {
    const char* name;
    bool open;
    std::set<int> hold;
    const std::deque<int>& steps;
    int pays;
    bool openAfter;
  } cases[] = {
      {"no hold, nothing paid", false, {}, kLoseBellMelonPlum, 0, true},
      {"no hold, a win", false, {}, kWinThreeBars, 500, false},
      {"open but unused, a win", true, {}, kWinThreeBars, 500, false},
      {"a hold, nothing paid", true, {1}, kLoseBellMelonPlum, 0, false},
      {"a hold, a win", true, {1}, kHeld1WinThreeMelons, 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= kReels; ++i) game.Wheels[i].Position = 1;
    game.HoldAllowed = c.open;
    for (int reel : c.hold) game.ToggleHold(reel);
    RollWith(c.steps);
    EXPECT_EQ(game.LastWin, c.pays);
    EXPECT_EQ(game.HoldAllowed, c.openAfter);
    EXPECT_EQ(game.HeldCount(), 0);
    const auto& button = c.openAfter ? game.HoldOkPicture : game.NoHoldPicture;
    for (int i = 0; i < kReels; ++i) EXPECT_EQ(Shown(holds[i]), button->Picture()->Graphic());
  }
}

TEST_F(PlayTest, AtMostTwoReelsAreHeld) {
  RollWith(kLoseBellMelonPlum);
  ASSERT_TRUE(game.HoldAllowed);
  game.ToggleHold(1);
  game.ToggleHold(2);
  log.clear();
  game.ToggleHold(3);
  EXPECT_EQ(HeldReels(), (std::set<int>{1, 2}));
  EXPECT_TRUE(log.empty()) << "a refused hold draws nothing";

  game.ToggleHold(1);
  game.ToggleHold(3);
  EXPECT_EQ(HeldReels(), (std::set<int>{2, 3}));
  EXPECT_EQ(Shown(holds[0]), game.HoldOkPicture->Picture()->Graphic());
  EXPECT_EQ(Shown(holds[1]), game.HoldingPicture->Picture()->Graphic());
  EXPECT_EQ(Shown(holds[2]), game.HoldingPicture->Picture()->Graphic());
}

TEST_F(PlayTest, HeldReelsNeitherMoveNorRepaintDuringTheSpin) {
  RollWith(kLoseBellMelonPlum);
  game.ToggleHold(1);
  game.ToggleHold(3);
  const int stop1 = game.Wheels[1].Position, stop3 = game.Wheels[3].Position;
  log.clear();
  RollWith({25, 7, 25});

  EXPECT_EQ(game.Wheels[1].Position, stop1);
  EXPECT_EQ(game.Wheels[3].Position, stop3);
  EXPECT_EQ(SleepsOf(kStepMs), 52 + 7);
  // Between the stake and the final redraw only reel 2 is painted.
  const std::vector<TEvent> paints = Paints();
  for (std::size_t k = 7; k + 11 < paints.size(); ++k) EXPECT_EQ(paints[k].control, "Image2");
  EXPECT_EQ(game.HeldCount(), 0);
  EXPECT_FALSE(game.HoldAllowed);
}

// ---------------------------------------------------------------------------------------------
// AutoHold

TEST_F(PlayTest, AutoHoldChoosesByThePayLine) {
  const struct {
    const char* name;
    TSymbol s1, s2, s3;
    std::set<int> playerHeld;
    std::set<int> open, closed;  // what is held afterwards with holds open / closed
  } cases[] = {
      {"A A B", symCherry, symCherry, symPlum, {}, {1, 2}, {}},
      {"A B B", symPlum, symCherry, symCherry, {}, {2, 3}, {}},
      {"A B A", symCherry, symPlum, symCherry, {}, {1, 3}, {}},
      {"B joker C", symPlum, symJoker, symMelon, {}, {2}, {}},
      {"three different", symPlum, symMelon, symBell, {}, {}, {}},
      {"player's holds given up", symCherry, symCherry, symPlum, {3}, {1, 2}, {}},
      {"player's hold given up for nothing", symPlum, symMelon, symBell, {1, 2}, {}, {}},
  };
  for (const auto& c : cases) {
    for (bool open : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (open ? ", open" : ", closed"));
      SetPayLine(c.s1, c.s2, c.s3);
      game.HoldAllowed = true;
      for (int i = 1; i <= kReels; ++i) game.Wheels[i].Held = c.playerHeld.count(i) > 0;
      if (!open) {
        game.HoldAllowed = false;
        for (int i = 1; i <= kReels; ++i) game.Wheels[i].Held = false;
      }
      game.AutoHold();
      EXPECT_EQ(HeldReels(), open ? c.open : c.closed);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// AutoPlay

TEST_F(PlayTest, AutoplayWithoutCreditsMakesOnePassThatMaySetHolds) {
  SetPayLine(symMelon, symMelon, symPlum);
  game.HoldAllowed = true;
  game.Credits = 0;
  game.AutoPlay();
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_EQ(SleepsOf(kAutoPlayPauseMs), 1);
  EXPECT_EQ(SleepsOf(kRollPressMs), 0);
  EXPECT_EQ(HeldReels(), (std::set<int>{1, 2}));
  EXPECT_EQ(Shown(holds[0]), game.HoldingPicture->Picture()->Graphic());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, TEvent::Pump);
}

TEST_F(PlayTest, SpendingTheLastCreditOnALossGivesOneMorePass) {
  game.Credits = 1;
  services.randoms = kLoseMelonMelonPlum;
  game.AutoPlay();
  EXPECT_EQ(SleepsOf(kRollPressMs), 1);
  EXPECT_EQ(SleepsOf(kAutoPlayPauseMs), 2);
  EXPECT_EQ(game.Credits, 0);
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_EQ(HeldReels(), (std::set<int>{1, 2})) << "the last pass shows the holds it chose";
  EXPECT_EQ(Shown(holds[1]), game.HoldingPicture->Picture()->Graphic());
}

TEST_F(PlayTest, SpaceInThePumpStopsAutoplayAfterThatPass) {
  int passes = 0;
  services.onPump = [&] {
    EXPECT_EQ(game.AutoPlayDepth(), 1);
    if (++passes == 3) game.StopAutoPlay();
  };
  game.AutoPlay();
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(SleepsOf(kRollPressMs), 3);
  EXPECT_EQ(game.AutoPlayDepth(), 0);
}

TEST_F(PlayTest, ASecondSpaceInTheSamePumpNestsAndBothLoopsEnd) {
  int passes = 0, deepest = 0;
  services.onPump = [&] {
    ++passes;
    deepest = std::max(deepest, game.AutoPlayDepth());
    if (passes == 2) {
      // Two Spaces waiting: the first stops, the second finds autoplay off and starts it.
      game.StopAutoPlay();
      if (!game.AutoPlaying) game.AutoPlay();
    } else if (passes == 4) {
      game.StopAutoPlay();
    }
  };
  game.AutoPlay();
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(SleepsOf(kRollPressMs), 4);
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_EQ(game.AutoPlayDepth(), 0);
}

TEST_F(PlayTest, StopAutoPlayWhileOffChangesNothing) {
  const int credits = game.Credits;
  game.StopAutoPlay();
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_EQ(game.Credits, credits);
  EXPECT_TRUE(log.empty());
}

// Thousands of autoplay rolls: the credit arithmetic and the invariants hold after each one.
TEST_F(PlayTest, LongAutoplayKeepsTheBooks) {
  services.generator.Seed(20261218);
  int rolls = 0, passes = 0;
  long long wins = 0;
  services.onPump = [&] {
    ++passes;
    if (SleepsOf(kRollPressMs) == 1) {
      ++rolls;
      wins += game.LastWin;
    }
    log.clear();
    ASSERT_EQ(game.Credits, 50 - rolls + wins);
    ASSERT_EQ(game.HeldCount(), 0);
    for (int i = 1; i <= kReels; ++i) {
      ASSERT_GE(game.Wheels[i].Position, 1);
      ASSERT_LE(game.Wheels[i].Position, kStops);
    }
    if (passes == 5000) game.StopAutoPlay();
  };
  game.AutoPlay();
  EXPECT_GE(rolls, 1000);
}

// Plain rolls pay back 17066 / 9261 points each on average.
TEST_F(PlayTest, PlainRollsReturnTheExactMean) {
  services.generator.Seed(7);
  const int kRolls = 50000;
  game.Credits = 1000000;
  long long paid = 0;
  for (int n = 0; n < kRolls; ++n) {
    game.Roll();
    paid += game.LastWin;
    log.clear();
  }
  // Payouts per roll have a standard deviation of about 14: four of them over 50000 rolls.
  EXPECT_NEAR(static_cast<double>(paid) / kRolls, 17066.0 / 9261.0, 0.25);
  EXPECT_EQ(game.Credits, 1000000 - kRolls + paid);
}

}  // namespace
