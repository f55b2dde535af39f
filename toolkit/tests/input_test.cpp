// input_test.cpp — the characters keys type, double clicks told from single presses, and the
// pacing of the game's sleeps.
#include <gtest/gtest.h>

#include <vector>

#include "input.h"

namespace tk::input {
namespace {

// Keys as a page reports them, with what the layout types for each beside it (the desktop's keys
// and what the game does with them are in forms_tests).
TEST(KeyChar, KeysAsAPageReportsThemTypeWhatWindowsTypes) {
  using K = TKeyStroke;
  const struct {
    const char* what;
    TKeyStroke key;
    int typed;
  } cases[] = {
      {"Enter", {K::kEnter, 0, 0}, 13},
      {"Ctrl+Enter", {K::kEnter, 0, 0, false, true}, 10},
      {"Alt+Enter", {K::kEnter, 0, 0, false, false, true}, 0},
      {"Ctrl+M", {K::kLetter, 'M', 'm', false, true}, 13},
      {"Ctrl+Shift+J", {K::kLetter, 'J', 'J', true, true}, 10},
      {"Alt+M", {K::kLetter, 'M', 'm', false, false, true}, 0},
      {"Space", {K::kSpace, 0, ' '}, 32},
      {"Ctrl+Space", {K::kSpace, 0, ' ', false, true}, 32},
      {"Ctrl+Shift+Space", {K::kSpace, 0, ' ', true, true}, 0},
      {"1", {K::kOther, 0, '1'}, '1'},
      {"Shift+1", {K::kOther, 0, '!', true}, '!'},
      {"Ctrl+1", {K::kOther, 0, '1', false, true}, 0},
      {"Alt+3", {K::kOther, 0, '3', false, false, true}, 0},
      {"AltGr+2, typing @ on a Danish layout", {K::kOther, 0, '@'}, '@'},
      {"Ctrl+Alt+2", {K::kOther, 0, '2', false, true, true}, 0},
      {"Ctrl+Alt+M", {K::kLetter, 'M', 'm', false, true, true}, 0},
      {"a key that types nothing", {K::kOther, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<unsigned char>(KeyChar(c.key)), c.typed) << c.what;
  }
}

struct Press {
  std::uint32_t window;
  int button;
  std::uint32_t time;
  bool rawTime;
  int x, y;
  bool second;  // expected: the second press of a double click
};

struct PressCase {
  const char* what;
  std::vector<Press> presses;
};

class DoubleClicks : public testing::TestWithParam<PressCase> {};

TEST_P(DoubleClicks, SecondPressOfAPairOnly) {
  TDoubleClicks clicks;
  const auto& presses = GetParam().presses;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    const Press& p = presses[i];
    EXPECT_EQ(clicks.Press(p.window, p.button, p.time, p.rawTime, p.x, p.y), p.second)
        << GetParam().what << ", press " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presses, DoubleClicks,
    testing::Values(
        PressCase{"two quick presses in place",
                  {{1, 1, 1000, true, 20, 50, false}, {1, 1, 1200, true, 20, 50, true}}},
        PressCase{"the third press starts a new pair",
                  {{1, 1, 0, true, 5, 5, false},
                   {1, 1, 100, true, 5, 5, true},
                   {1, 1, 200, true, 5, 5, false},
                   {1, 1, 300, true, 5, 5, true}}},
        PressCase{"at the time limit, and past it",
                  {{1, 1, 0, true, 5, 5, false},
                   {1, 1, 500, true, 5, 5, true},
                   {1, 1, 2000, true, 5, 5, false},
                   {1, 1, 2501, true, 5, 5, false}}},
        PressCase{"at the distance limit, and past it",
                  {{1, 1, 0, true, 10, 10, false},
                   {1, 1, 10, true, 14, 6, true},
                   {1, 1, 1000, true, 10, 10, false},
                   {1, 1, 1010, true, 15, 10, false}}},
        PressCase{"another button or window",
                  {{1, 1, 0, true, 5, 5, false},
                   {1, 3, 10, true, 5, 5, false},
                   {2, 3, 20, true, 5, 5, false}}},
        PressCase{"times from two clocks never pair",
                  {{1, 1, 0, true, 5, 5, false}, {1, 1, 10, false, 5, 5, false}}},
        PressCase{"a clock that wraps",
                  {{1, 1, 0xFFFFFF00u, true, 5, 5, false}, {1, 1, 0x40, true, 5, 5, true}}}));

constexpr std::uint64_t kMs = 1000000;

TEST(Pacer, CloseWaitsRunFromTheLastDeadlineLateOnesFromNow) {
  struct Step {
    std::uint64_t now;
    unsigned ms;
    std::uint64_t deadline;
  };
  const std::vector<Step> steps = {
      {100 * kMs, 150, 250 * kMs},          // the first wait runs from now
      {250 * kMs + kMs, 5, 255 * kMs},      // drawing took 1 ms: still due on the old pace
      {255 * kMs + 2 * kMs, 5, 260 * kMs},  // at the window's edge
      {260 * kMs + 3 * kMs, 5, 268 * kMs},  // beyond it: from now, nothing made up
      {400 * kMs, 300, 700 * kMs},          // after a long gap
      {650 * kMs, 5, 655 * kMs},            // asked before the last deadline was reached: from now
  };
  TPacer pacer;
  for (const Step& s : steps) {
    EXPECT_EQ(pacer.Deadline(s.now, s.ms), s.deadline) << "at " << s.now / kMs << " ms";
  }
}

TEST(Pacer, AWiderWindowKeepsThePaceOfLaterWakes) {
  TPacer pacer(16 * kMs);
  EXPECT_EQ(pacer.Deadline(100 * kMs, 5), 105 * kMs);
  EXPECT_EQ(pacer.Deadline(105 * kMs + 12 * kMs, 5), 110 * kMs);  // a late timer: on the old pace
  EXPECT_EQ(pacer.Deadline(110 * kMs + 16 * kMs, 5), 115 * kMs);  // at the window's edge
  EXPECT_EQ(pacer.Deadline(115 * kMs + 17 * kMs, 5), 137 * kMs);  // beyond it: from now
}

}  // namespace
}  // namespace tk::input
