// engine_test.cpp — the machine's rules, its start-up from the data folder and its drawing.
#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "engine_fixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// ---------------------------------------------------------------------------------------------
// Strips and pay evaluation

TEST(Strips, DifferOnlyWhereTheMachineIsBuiltSo) {
  const std::map<int, std::vector<int>> counts = {
      {0, {3, 4, 4, 4, 3, 2, 1, 0}}, {1, {4, 4, 3, 3, 3, 2, 1, 1}}, {2, {4, 3, 4, 3, 3, 2, 2, 0}}};
  for (const auto& [reel, expected] : counts) {
    std::vector<int> seen(kSymbolCount, 0);
    for (TSymbol s : kStrips[reel]) ++seen[s];
    EXPECT_EQ(seen, expected) << "reel " << reel + 1;
  }
  EXPECT_EQ(kStrips[0][0], symMelon);
  EXPECT_EQ(kStrips[1][20], symJoker);
  EXPECT_EQ(kStrips[2][19], symBar);
}

class EvaluateTest : public MachineTest {};

struct PayCase {
  TSymbol s1, s2, s3;
  int pays;
};

TEST_F(EvaluateTest, PaysByTheTable) {
  ASSERT_TRUE(InitGame());
  const PayCase cases[] = {
      {symBar, symBar, symBar, 500},          {symBar, symJoker, symBar, 500},
      {symGrapes, symGrapes, symGrapes, 100}, {symCherry, symCherry, symCherry, 10},
      {symCherry, symJoker, symCherry, 10},   {symCherry, symCherry, symMelon, 6},
      {symCherry, symJoker, symPlum, 6},      {symCherry, symPlum, symCherry, 2},
      {symCherry, symPlum, symMelon, 2},      {symPlum, symCherry, symCherry, 0},
      {symMelon, symMelon, symPlum, 0},       {symMelon, symJoker, symPlum, 0},
      {symOrange, symJoker, symOrange, 20},   {symBell, symBell, symBell, 150},
  };
  for (const PayCase& c : cases) {
    SetPayLine(c.s1, c.s2, c.s3);
    EXPECT_EQ(game.Evaluate(), c.pays) << +c.s1 << " " << +c.s2 << " " << +c.s3;
  }
}

TEST_F(EvaluateTest, EveryStopCombinationCountedPaysBackAbout184) {
  ASSERT_TRUE(InitGame());
  std::map<int, int> byPayout;
  long long total = 0;
  for (int a = 1; a <= kStops; ++a)
    for (int b = 1; b <= kStops; ++b)
      for (int c = 1; c <= kStops; ++c) {
        game.Wheels[1].Position = a;
        game.Wheels[2].Position = b;
        game.Wheels[3].Position = c;
        const int pays = game.Evaluate();
        ++byPayout[pays];
        total += pays;
      }
  // Three cherries on reel 1 start 441 combinations each; those not paying 10 or 6 pay 2.
  const std::map<int, int> expected = {
      {500, 4}, {150, 12}, {100, 36}, {50, 48},  {30, 64},
      {20, 60}, {10, 60},  {6, 255},  {2, 1008}, {0, 9261 - 539 - 1008}};
  EXPECT_EQ(byPayout, expected);
  EXPECT_EQ(total, 17066);
  EXPECT_NEAR(static_cast<double>(total) / 9261, 1.84, 0.005);
}

// ---------------------------------------------------------------------------------------------
// Init

class InitTest : public MachineTest {};

TEST_F(InitTest, SetsUpTheMachineAndDrawsNothing) {
  services.randoms = {0, 20, 9};
  ASSERT_TRUE(InitGame());
  EXPECT_EQ(services.randomizeCalls, 1);
  EXPECT_THAT(services.randomCalls, ElementsAre(21, 21, 21));
  EXPECT_EQ(game.Wheels[1].Position, 1);
  EXPECT_EQ(game.Wheels[2].Position, 21);
  EXPECT_EQ(game.Wheels[3].Position, 10);
  for (int i = 1; i <= kReels; ++i) {
    EXPECT_FALSE(game.Wheels[i].Held);
    EXPECT_THAT(
        std::vector<TSymbol>(game.Wheels[i].Symbols.begin() + 1, game.Wheels[i].Symbols.end()),
        ElementsAreArray(kStrips[i - 1]));
    EXPECT_EQ(game.WheelImages[i], reels[i - 1].get());
    EXPECT_EQ(game.HoldButtons[i], holds[i - 1].get());
  }
  for (int d = 0; d < kDigits; ++d) EXPECT_EQ(game.DigitImages[d], digits[d].get());
  EXPECT_EQ(game.RollImage, roll.get());
  EXPECT_EQ(game.Credits, 50);
  EXPECT_EQ(game.LastWin, 0);
  EXPECT_FALSE(game.HoldAllowed);
  EXPECT_FALSE(game.AutoPlaying);
  EXPECT_EQ(game.HeldCount(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(services.messages.empty());
}

TEST_F(InitTest, PositionsStayOnTheStrip) {
  for (int seed = 0; seed < 50; ++seed) {
    TRullamo other(services, services);
    services.generator.Seed(seed);
    ASSERT_TRUE(other.Init("Datamappe", {}, {}, {}, nullptr));
    for (int i = 1; i <= kReels; ++i) {
      EXPECT_GE(other.Wheels[i].Position, 1);
      EXPECT_LE(other.Wheels[i].Position, kStops);
    }
  }
}

// The shipped pictures fit the controls they are drawn into.
TEST_F(InitTest, EveryShippedBitmapHasItsControlsSize) {
  ASSERT_TRUE(InitGame());
  for (int s = 0; s < kSymbolCount; ++s) {
    for (const auto* holder : {game.WheelPictures[s].get(), game.BlurPictures[s].get()}) {
      EXPECT_EQ(holder->Picture()->Width(), 50);
      EXPECT_EQ(holder->Picture()->Height(), 70);
    }
  }
  for (const auto* holder :
       {game.HoldOkPicture.get(), game.HoldingPicture.get(), game.NoHoldPicture.get()}) {
    EXPECT_EQ(holder->Picture()->Width(), 50);
    EXPECT_EQ(holder->Picture()->Height(), 21);
  }
  for (const auto* holder : {game.RollUpPicture.get(), game.RollDownPicture.get()}) {
    EXPECT_EQ(holder->Picture()->Width(), 160);
    EXPECT_EQ(holder->Picture()->Height(), 25);
  }
  for (const auto& holder : game.NumberPictures) {
    EXPECT_EQ(holder->Picture()->Width(), 12);
    EXPECT_EQ(holder->Picture()->Height(), 19);
  }
}

// A scratch copy of the data folder, beside a pretend executable, to break as a user would.
class BrokenDataTest : public MachineTest {
 protected:
  BrokenDataTest() {
    root = fs::temp_directory_path() /
           ("valmoro-engine-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(VALMORO_DATA_DIR, root / "Datamappe", fs::copy_options::recursive);
    services.exeFolder = (root / "").string();
  }
  ~BrokenDataTest() override { fs::remove_all(root); }
  fs::path root;
};

struct Breakage {
  const char* name;
  std::function<void(const fs::path& file)> breakIt;
};

TEST_F(BrokenDataTest, ABadBlurPictureStopsStartUpAfterTheFirstFiveFiles) {
  const fs::path file = root / "Datamappe" / "WheelPicture_blur_3.bmp";
  const Breakage breakages[] = {
      {"missing", [](const fs::path& f) { fs::remove(f); }},
      {"truncated", [](const fs::path& f) { fs::resize_file(f, 30); }},
      {"not a bitmap", [](const fs::path& f) { std::ofstream(f) << "just some text\n"; }},
  };
  for (const Breakage& b : breakages) {
    SCOPED_TRACE(b.name);
    fs::remove_all(root / "Datamappe");
    fs::copy(VALMORO_DATA_DIR, root / "Datamappe", fs::copy_options::recursive);
    log.clear();
    services.messages.clear();
    b.breakIt(file);

    TRullamo broken(services, services);
    EXPECT_FALSE(broken.Init(
        "Datamappe", {reels[0].get(), reels[1].get(), reels[2].get()},
        {holds[0].get(), holds[1].get(), holds[2].get()},
        {digits[0].get(), digits[1].get(), digits[2].get(), digits[3].get(), digits[4].get()},
        roll.get()));
    EXPECT_THAT(
        services.messages,
        ElementsAre("Der opstod en fejl\rDet er m\u00e5ske noget galt med filen:" +
                    services.exeFolder + "Datamappe" + tk::PathDelim + "WheelPicture_blur_3.bmp"));
    // Loaded: sharp 1, blur 1, sharp 2, blur 2, sharp 3.  Then the empty holder of blur 3.
    for (int s = 0; s < 3; ++s) EXPECT_FALSE(broken.WheelPictures[s]->Picture()->Empty());
    for (int s = 0; s < 2; ++s) EXPECT_FALSE(broken.BlurPictures[s]->Picture()->Empty());
    ASSERT_NE(broken.BlurPictures[2], nullptr);
    EXPECT_TRUE(broken.BlurPictures[2]->Picture()->Empty());
    EXPECT_EQ(broken.WheelPictures[3], nullptr);
    EXPECT_EQ(broken.HoldOkPicture, nullptr);
    EXPECT_EQ(broken.NumberPictures[0], nullptr);

    EXPECT_EQ(broken.RollImage, roll.get());
    for (int i = 1; i <= kReels; ++i) {
      EXPECT_EQ(broken.WheelImages[i], nullptr);
      EXPECT_EQ(broken.HoldButtons[i], nullptr);
      EXPECT_EQ(broken.Wheels[i].Position, 0);
      EXPECT_EQ(broken.Wheels[i].Symbols[1], 0);
    }
    EXPECT_EQ(broken.DigitImages[0], nullptr);
    EXPECT_EQ(broken.Credits, 0);
    EXPECT_FALSE(broken.HoldAllowed);

    // An inert machine: nothing drawn, nothing waited for, whatever the window asks.
    log.clear();
    broken.Redraw();
    broken.Roll();
    broken.ToggleHold(1);
    broken.AutoHold();
    broken.AutoPlay();
    EXPECT_TRUE(Paints().empty());
    EXPECT_EQ(SleepsOf(kRollPressMs), 0);
    EXPECT_EQ(SleepsOf(kAutoPlayPauseMs), 1);  // the one pass autoplay makes
    EXPECT_FALSE(broken.AutoPlaying);
    EXPECT_TRUE(roll->Picture()->Empty());
  }
}

TEST_F(BrokenDataTest, TheMessageNamesTheDigitFileInItsSubfolder) {
  fs::remove(root / "Datamappe" / "nye_tal" / "numbers_9.bmp");
  EXPECT_FALSE(InitGame());
  const std::string path = services.exeFolder + "Datamappe" + tk::PathDelim + "nye_tal" +
                           tk::PathDelim + "numbers_9.bmp";
  EXPECT_THAT(services.messages,
              ElementsAre("Der opstod en fejl\rDet er m\u00e5ske noget galt med filen:" + path));
  EXPECT_FALSE(game.NumberPictures[8]->Picture()->Empty());
  EXPECT_TRUE(game.NumberPictures[9]->Picture()->Empty());
}

TEST_F(BrokenDataTest, AMissingDataFolderNamesTheFirstFile) {
  fs::remove_all(root / "Datamappe");
  EXPECT_FALSE(InitGame());
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_THAT(
      services.messages[0],
      ::testing::EndsWith("Datamappe" + std::string(1, tk::PathDelim) + "WheelPicture_1.bmp"));
}

// ---------------------------------------------------------------------------------------------
// Drawing

class DrawTest : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitGame());
    log.clear();
  }
};

TEST_F(DrawTest, CreditsShowTheirFiveLowestDigitsFromTheOnesDigitLeftwards) {
  const struct {
    int credits;
    std::vector<int> cells;  // cell 0 (ones) first
  } cases[] = {
      {0, {0, 0, 0, 0, 0}},     {50, {0, 5, 0, 0, 0}},     {473, {3, 7, 4, 0, 0}},
      {99999, {9, 9, 9, 9, 9}}, {100000, {0, 0, 0, 0, 0}}, {1234567, {7, 6, 5, 4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credits);
    log.clear();
    game.Credits = c.credits;
    game.DrawCredits();
    const std::vector<TEvent> paints = Paints();
    ASSERT_EQ(paints.size(), 5u);
    for (int i = 0; i < kDigits; ++i) {
      EXPECT_EQ(paints[i].control, "image_numbers_" + std::to_string(i));
      EXPECT_EQ(paints[i].graphic, Digit(c.cells[i]));
      EXPECT_EQ(Shown(digits[i]), Digit(c.cells[i]));
    }
  }
}

TEST_F(DrawTest, RedrawShowsTheHoldButtonsByState) {
  const struct {
    const char* name;
    bool allowed;
    bool held[3];
  } cases[] = {
      {"closed", false, {false, false, false}},
      {"open, none held", true, {false, false, false}},
      {"open, reel 2 held", true, {false, true, false}},
      {"open, reels 1 and 3 held", true, {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.HoldAllowed = c.allowed;
    for (int i = 0; i < kReels; ++i) game.Wheels[i + 1].Held = c.held[i];
    game.Redraw();
    for (int i = 0; i < kReels; ++i) {
      const auto& expected = !c.allowed  ? game.NoHoldPicture
                             : c.held[i] ? game.HoldingPicture
                                         : game.HoldOkPicture;
      EXPECT_EQ(Shown(holds[i]), expected->Picture()->Graphic()) << "hold button " << i + 1;
      EXPECT_EQ(Shown(reels[i]), Sharp(game.SymbolAt(i + 1)));
    }
  }
}

TEST_F(DrawTest, RedrawPaintsReelThenButtonThenCreditsAndLeavesTheRollButtonReleased) {
  game.SetRollButton(true);
  EXPECT_EQ(Shown(roll), game.RollDownPicture->Picture()->Graphic());
  EXPECT_TRUE(Paints().empty()) << "SetRollButton only marks the button";
  EXPECT_GT(host.invalidations, 0);

  game.Redraw();
  std::vector<std::string> order;
  for (const TEvent& e : Paints()) order.push_back(e.control);
  EXPECT_THAT(order, ElementsAre("Image1", "Image4", "Image2", "Image5", "Image3", "Image6",
                                 "image_numbers_0", "image_numbers_1", "image_numbers_2",
                                 "image_numbers_3", "image_numbers_4"));
  EXPECT_EQ(Shown(roll), game.RollUpPicture->Picture()->Graphic());
}

TEST_F(DrawTest, TheJokerBlursOnReelTwoAtStop21) {
  game.Wheels[2].Position = 21;
  game.DrawWheel(2, true);
  EXPECT_EQ(Shown(reels[1]), Blur(symJoker));
  game.DrawWheel(2, false);
  EXPECT_EQ(Shown(reels[1]), Sharp(symJoker));
  EXPECT_EQ(Paints().size(), 2u);
}

}  // namespace
