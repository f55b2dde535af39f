// basics_test.cpp — the random generator and message-box text.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "toolkit.h"

namespace tk {
namespace {

// The first draws from 0 to 20 for seed 42; every build on every platform must give these.
const std::vector<int> kSeed42 = {11, 17, 3, 9, 3, 16, 15, 8};

TEST(RandomGenerator, TheSameSeedGivesTheSameNumbersEverywhere) {
  TRandomGenerator a, b;
  a.Seed(20240101);
  b.Seed(20240101);
  std::vector<int> first;
  for (int i = 0; i < 200; ++i) {
    const int x = a.Random(1000000);
    first.push_back(x);
    ASSERT_EQ(x, b.Random(1000000));
  }
  // Fixed values: a change of algorithm or a platform difference shows here.
  TRandomGenerator c;
  c.Seed(42);
  std::vector<int> got;
  for (int i = 0; i < 8; ++i) got.push_back(c.Random(21));
  EXPECT_EQ(got, kSeed42);

  TRandomGenerator d;
  d.Seed(20240102);
  int same = 0;
  for (int i = 0; i < 200; ++i) same += d.Random(1000000) == first[i];
  EXPECT_LT(same, 3) << "another seed, other numbers";
}

TEST(RandomGenerator, EveryValueIsInRange) {
  TRandomGenerator r;
  r.Seed(5);
  for (int n : {1, 2, 3, 21, 26, 1000, 1 << 30, INT_MAX}) {
    for (int i = 0; i < 2000; ++i) {
      const int v = r.Random(n);
      ASSERT_GE(v, 0) << n;
      ASSERT_LT(v, n) << n;
    }
  }
  EXPECT_EQ(r.Random(0), 0);
  EXPECT_EQ(r.Random(-5), 0);
}

TEST(RandomGenerator, DrawsAreRoughlyUniform) {
  for (int n : {21, 26, 2}) {
    TRandomGenerator r;
    r.Seed(static_cast<std::uint64_t>(n) * 977);
    const int draws = 50000 * n;
    std::vector<int> counts(n);
    for (int i = 0; i < draws; ++i) ++counts[r.Random(n)];
    double chi = 0;
    const double expected = static_cast<double>(draws) / n;
    for (int c : counts) chi += (c - expected) * (c - expected) / expected;
    // Far beyond what a fair source gives (the 99.999 % point is under 60 for 25 degrees).
    EXPECT_LT(chi, 60.0) << "n = " << n;
  }
  // Large bounds must not favour low values, as a plain modulo would.
  TRandomGenerator r;
  r.Seed(99);
  const int n = (INT_MAX / 3) * 2;
  int low = 0;
  for (int i = 0; i < 100000; ++i) low += r.Random(n) < n / 2;
  EXPECT_NEAR(low, 50000, 1000);
}

TEST(RandomGenerator, RandomizeSeedsFromTheClock) {
  TRandomGenerator a, b;
  a.Seed(1);
  b.Seed(1);
  b.Randomize();
  int same = 0;
  for (int i = 0; i < 50; ++i) same += a.Random(1 << 30) == b.Random(1 << 30);
  EXPECT_LT(same, 3);
}

TEST(MessageBoxText, BreaksLinesAndKeepsUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a\rb", "a\nb"},
      {"a\r\nb", "a\nb"},
      {"a\nb", "a\nb"},
      {"\r\r", "\n\n"},
      {"\r\n\r\n", "\n\n"},
      {"\n\r", "\n\n"},
      {"end\r", "end\n"},
      {"m\xC3\xA5ske", "m\xC3\xA5ske"},
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {"\xF0\x9F\x8D\x92", "\xF0\x9F\x8D\x92"},
      // Bytes that are not UTF-8 are read as the old Windows code page.
      {"m\xE5ske", "m\xC3\xA5ske"},
      {"\x80", "\xE2\x82\xAC"},
      {"\xC3", "\xC3\x83"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"Der opstod en fejl\rDet er m\xC3\xA5ske noget galt med filen:/x/Datamappe/a.bmp",
       "Der opstod en fejl\nDet er m\xC3\xA5ske noget galt med filen:/x/Datamappe/a.bmp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MessageBoxText(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace tk
