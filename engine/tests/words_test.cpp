// words_test.cpp — what a player who hears the screen is told: each control's words and what is
// announced after a roll and around autoplay, on virtual time with a scripted random source.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Step counts: reel i advances Random(26) + 26 * i stops.  From stops 1, 1, 1 (melon, cherry,
// cherry) these land on bell, melon, plum, which pays nothing.
const std::deque<int> kLoseBellMelonPlum = {0, 0, 0};

class WordsTest : public MachineTest {
 protected:
  void SetUp() override {
    services.randoms = {0, 0, 0};  // every reel starts at stop 1
    ASSERT_TRUE(InitGame());
    game.Redraw();  // the window's first activation
    log.clear();
    host.texts.clear();
  }

  void RollWith(const std::deque<int>& steps) {
    services.randoms = steps;
    game.Roll();
  }

  // The credits, the three reels and the three holds, as their controls say them.
  std::vector<std::string> Words() const {
    return {digits[4]->Text(), reels[0]->Text(), reels[1]->Text(), reels[2]->Text(),
            holds[0]->Text(),  holds[1]->Text(), holds[2]->Text()};
  }

  std::vector<std::string> Said() const {
    std::vector<std::string> said;
    for (const auto& a : services.announced) said.push_back(a.text);
    return said;
  }
};

TEST_F(WordsTest, TheControlsSayWhatTheMachineShows) {
  const std::string closed[] = {"Hold hjul 1, lukket", "Hold hjul 2, lukket",
                                "Hold hjul 3, lukket"};
  struct Case {
    const char* state;
    std::function<void()> step;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"after start",
       [] {},
       {"Kreditter: 50", "Hjul 1: melon", "Hjul 2: kirseb\u00e6r", "Hjul 3: kirseb\u00e6r",
        closed[0], closed[1], closed[2]}},
      {"a roll that paid nothing: holds open",
       [&] { RollWith(kLoseBellMelonPlum); },
       {"Kreditter: 49", "Hjul 1: klokke", "Hjul 2: melon", "Hjul 3: blomme",
        "Hold hjul 1, ikke holdt", "Hold hjul 2, ikke holdt", "Hold hjul 3, ikke holdt"}},
      {"reel 1 held",
       [&] { game.ToggleHold(1); },
       {"Kreditter: 49", "Hjul 1: klokke", "Hjul 2: melon", "Hjul 3: blomme", "Hold hjul 1, holdt",
        "Hold hjul 2, ikke holdt", "Hold hjul 3, ikke holdt"}},
      {"reels 1 and 3 held, a third refused",
       [&] {
         game.ToggleHold(3);
         game.ToggleHold(2);
       },
       {"Kreditter: 49", "Hjul 1: klokke", "Hjul 2: melon", "Hjul 3: blomme", "Hold hjul 1, holdt",
        "Hold hjul 2, ikke holdt", "Hold hjul 3, holdt"}},
      {"the roll with holds: reel 2 alone to the joker, holds closed",
       [&] {
         RollWith({0, 0, 0});
       },
       {"Kreditter: 48", "Hjul 1: klokke", "Hjul 2: joker", "Hjul 3: blomme", closed[0], closed[1],
        closed[2]}},
      {"three bars",
       [&] {
         RollWith({17, 18, 18});  // 43, 70 and 96 stops on to stop 7 of each reel
         ASSERT_EQ(game.LastWin, 500);
       },
       {"Kreditter: 547", "Hjul 1: bar", "Hjul 2: bar", "Hjul 3: bar", closed[0], closed[1],
        closed[2]}},
      {"credits past what the display shows",
       [&] {
         game.Credits = 123456;
         game.DrawCredits();
       },
       {"Kreditter: 123456", "Hjul 1: bar", "Hjul 2: bar", "Hjul 3: bar", closed[0], closed[1],
        closed[2]}},
  };
  for (const Case& c : cases) {
    c.step();
    EXPECT_EQ(Words(), c.words) << c.state;
  }
}

TEST_F(WordsTest, ARollIsHeardOnceAtRestAndItsSpinOnlyAsSpinning) {
  RollWith(kLoseBellMelonPlum);
  // Each reel is heard to spin, then where it came to rest; a word is told only when it changes.
  EXPECT_THAT(
      host.texts,
      ElementsAre("image_numbers_4=Kreditter: 49", "Image1=Hjul 1: drejer", "Image2=Hjul 2: drejer",
                  "Image3=Hjul 3: drejer", "Image1=Hjul 1: klokke", "Image2=Hjul 2: melon",
                  "Image3=Hjul 3: blomme", "Image4=Hold hjul 1, ikke holdt",
                  "Image5=Hold hjul 2, ikke holdt", "Image6=Hold hjul 3, ikke holdt"));
  ASSERT_EQ(services.announced.size(), 1u);
  EXPECT_EQ(services.announced[0].text,
            "Klokke, melon, blomme. Ingen gevinst. Kreditter: 49. Du kan holde.");
  EXPECT_EQ(services.announced[0].after, log.size()) << "said before the last paint";

  // A held reel neither spins nor is heard to.
  game.ToggleHold(1);
  host.texts.clear();
  RollWith({0, 0, 0});
  for (const std::string& t : host.texts) EXPECT_NE(t.rfind("Image1=", 0), 0u) << t;
  EXPECT_THAT(Said(), ElementsAre(::testing::_, "Hjul 1 holdt.",
                                  "Klokke, joker, blomme. Ingen gevinst. Kreditter: 48."));
}

TEST_F(WordsTest, ARefusedRollSaysNothing) {
  game.Credits = 0;
  game.Roll();
  EXPECT_THAT(services.announced, IsEmpty());
}

TEST_F(WordsTest, EachHoldThePlayerSetsIsSaidAndARefusedOneIsNot) {
  game.ToggleHold(1);  // holds are closed right after start
  EXPECT_THAT(services.announced, IsEmpty());
  RollWith(kLoseBellMelonPlum);
  services.announced.clear();
  for (std::uint8_t reel : {2, 3, 1, 2, 1}) game.ToggleHold(reel);  // 1 is the refused third
  EXPECT_THAT(Said(),
              ElementsAre("Hjul 2 holdt.", "Hjul 3 holdt.", "Hjul 2 ikke holdt.", "Hjul 1 holdt."));
}

TEST_F(WordsTest, TheReportNamesTheLineThePayTheCreditsAndOpenHolds) {
  struct Case {
    TSymbol s1, s2, s3;
    std::int32_t win, credits;
    bool holdsOpen;
    const char* said;
  };
  const Case cases[] = {
      {symCherry, symJoker, symCherry, 10, 60, false,
       "Kirseb\u00e6r, joker, kirseb\u00e6r. Gevinst: 10 point. Kreditter: 60."},
      {symOrange, symPlum, symMelon, 0, 1, true,
       "Appelsin, blomme, melon. Ingen gevinst. Kreditter: 1. Du kan holde."},
      {symGrapes, symBell, symBar, 0, 0, false,
       "Vindruer, klokke, bar. Ingen gevinst. Kreditter: 0."},
      {symBar, symBar, symBar, 500, 100549, false,
       "Bar, bar, bar. Gevinst: 500 point. Kreditter: 100549."},
      {symBell, symGrapes, symGrapes, 0, 7, true,
       "Klokke, vindruer, vindruer. Ingen gevinst. Kreditter: 7. Du kan holde."},
      {symMelon, symMelon, symMelon, 50, 99, false,
       "Melon, melon, melon. Gevinst: 50 point. Kreditter: 99."},
      {symPlum, symOrange, symCherry, 0, 3, true,
       "Blomme, appelsin, kirseb\u00e6r. Ingen gevinst. Kreditter: 3. Du kan holde."},
  };
  for (const Case& c : cases) {
    SetPayLine(c.s1, c.s2, c.s3);
    game.LastWin = c.win;
    game.Credits = c.credits;
    game.HoldAllowed = c.holdsOpen;
    EXPECT_EQ(game.Report(), c.said);
  }
}

TEST_F(WordsTest, AutoplayTellsOnlyItsWinsThenAllWhenItStops) {
  services.generator.Seed(7);
  std::vector<std::string> wins;
  int passes = 0;
  services.onPump = [&] {
    // No roll of the run is told in full while it runs.
    EXPECT_EQ(services.announced.size(), 1 + wins.size() + (game.LastWin > 0 ? 1 : 0));
    if (game.LastWin > 0) {
      wins.push_back("Gevinst: " + std::to_string(game.LastWin) +
                     " point. Kreditter: " + std::to_string(game.Credits) + ".");
    }
    if (++passes == 60) game.StopAutoPlay();
  };
  game.AutoPlay();

  std::vector<std::string> expected = {"Autospil k\u00f8rer."};
  expected.insert(expected.end(), wins.begin(), wins.end());
  expected.push_back("Autospil stoppet. " + game.Report());
  EXPECT_EQ(Said(), expected);
  EXPECT_GE(wins.size(), 3u) << "too few wins to show anything";
  EXPECT_LE(wins.size(), 30u) << "the run was drowned in words";
}

TEST_F(WordsTest, NestedAutoplayStartsAndStopsOnce) {
  int passes = 0;
  services.onPump = [&] {
    if (++passes == 2) {
      game.StopAutoPlay();
      game.AutoPlay();  // a second Space in the same pump
    } else if (passes == 4) {
      game.StopAutoPlay();
    }
  };
  game.AutoPlay();
  const std::vector<std::string> said = Said();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said.front(), "Autospil k\u00f8rer.");
  EXPECT_EQ(said.back(), "Autospil stoppet. " + game.Report());
  for (std::size_t i = 1; i + 1 < said.size(); ++i) EXPECT_EQ(said[i].rfind("Gevinst: ", 0), 0u);
}

TEST_F(WordsTest, AutoplayWithoutCreditsSaysItStoppedAndWhy) {
  game.Credits = 0;
  game.AutoPlay();
  EXPECT_THAT(Said(), ElementsAre("Autospil k\u00f8rer.",
                                  "Autospil stoppet. Melon, kirseb\u00e6r, kirseb\u00e6r. Ingen "
                                  "gevinst. Kreditter: 0."));
}

TEST_F(MachineTest, AMachineThatDidNotStartIsSilent) {
  ASSERT_FALSE(InitGame("NoSuchFolder"));
  game.Redraw();
  game.Roll();
  game.AutoPlay();
  EXPECT_THAT(services.announced, IsEmpty());
  EXPECT_THAT(host.texts, IsEmpty());
}

}  // namespace
