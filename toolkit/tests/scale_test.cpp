// scale_test.cpp — the desktop's scale from what desktops publish, odd values included.
#include "scale.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tk::scale {
namespace {

TEST(Scale, FactorTexts) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"1", 1},
      {"2", 2},
      {"3", 3},
      {" 2\n", 2},
      {"2.0", 2},
      {"2.9", 2},
      {"1.5", 1},
      {"16", 16},
      {"17", 16},
      {"99999999999999999999999", 16},
      {"0", std::nullopt},
      {"0.5", std::nullopt},
      {"-2", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"two", std::nullopt},
      {"2x", std::nullopt},
      {"2 3", std::nullopt},
      {"+2", std::nullopt},
      {"1e3", std::nullopt},
      {".5", std::nullopt},
      {"2.", 2},
      {"2.5.1", std::nullopt},
      {"0x2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FromFactorText(text), expected) << '"' << text << '"';
  }
}

TEST(Scale, XftDpiFromTheResourceDatabase) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Xft.dpi:\t192\n", 2},
      {"Xft.antialias:\t1\nXft.dpi:\t96\nXft.hinting:\t1\n", 1},
      {"Xft.dpi:\t191\n", 1},  // rounded down
      {"Xft.dpi:\t288\n", 3},
      {"Xft.dpi:\t240.5\n", 2},
      {"Xft.dpi: 192", 2},    // no line end, spaces
      {"Xft.dpi:\t48\n", 1},  // below 96: never drawn smaller
      {"Xft.dpi:\t96000000000\n", 16},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-192\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\n", std::nullopt},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2},  // the last entry holds, as in the database
      {"Xft.dpi:\t192\nXft.dpi:\tjunk\n", std::nullopt},
      {"*dpi:\t192\n", std::nullopt},
      {"Xft.dpix:\t192\n", std::nullopt},
      {"XTerm*Xft.dpi:\t192\n", std::nullopt},
      {"Xft.dpi\t192\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FromResources(text), expected) << '"' << text << '"';
  }
}

// The XSETTINGS wire format: a header, then settings of three types, every field in the byte
// order the header names.
class TXSettings {
 public:
  explicit TXSettings(bool bigEndian = false, std::uint32_t count = 0) : big_(bigEndian) {
    // The byte-order mark, then three unused bytes.
    bytes = {static_cast<std::uint8_t>(big_ ? 1 : 0), 0, 0, 0};
    U32(7);  // serial
    countAt_ = bytes.size();
    U32(count);
  }
  TXSettings& Integer(const std::string& name, std::int32_t value) {
    Head(0, name);
    U32(static_cast<std::uint32_t>(value));
    return Counted();
  }
  TXSettings& String(const std::string& name, const std::string& value) {
    Head(1, name);
    U32(static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    Pad();
    return Counted();
  }
  TXSettings& Color(const std::string& name) {
    Head(2, name);
    bytes.insert(bytes.end(), 8, 0xAB);
    return Counted();
  }
  std::vector<std::uint8_t> bytes;

 private:
  void U16(std::uint32_t v) { Put(v, 2); }
  void U32(std::uint32_t v) { Put(v, 4); }
  void Put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = 8 * (big_ ? n - 1 - i : i);
      bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  void Pad() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  void Head(std::uint8_t type, const std::string& name) {
    bytes.push_back(type);
    bytes.push_back(0);
    U16(static_cast<std::uint32_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
    Pad();
    U32(3);  // last-change serial
  }
  TXSettings& Counted() {
    ++count_;
    for (int i = 0; i < 4; ++i) {
      const int shift = 8 * (big_ ? 3 - i : i);
      bytes[countAt_ + i] = static_cast<std::uint8_t>(count_ >> shift);
    }
    return *this;
  }

  bool big_;
  std::size_t countAt_ = 0;
  std::uint32_t count_ = 0;
};

constexpr const char* kFactor = "Gdk/WindowScalingFactor";

// What a desktop's settings manager serves: other settings around the factor.
TXSettings Desktop(bool big, std::int32_t factor) {
  TXSettings s(big);
  s.String("Net/ThemeName", "Adwaita")
      .Integer("Xft/DPI", 192 * 1024)
      .Color("Gtk/Colour")
      .Integer(kFactor, factor)
      .String("Gtk/FontName", "Cantarell 11");
  return s;
}

TEST(Scale, XSettingsFactor) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "most significant byte first" : "least significant byte first");
    EXPECT_EQ(FromXSettings(Desktop(big, 2).bytes), 2);
    EXPECT_EQ(FromXSettings(Desktop(big, 1).bytes), 1);
    EXPECT_EQ(FromXSettings(Desktop(big, 3).bytes), 3);
    EXPECT_EQ(FromXSettings(Desktop(big, 1000).bytes), 16);
    EXPECT_EQ(FromXSettings(Desktop(big, 0).bytes), std::nullopt);
    EXPECT_EQ(FromXSettings(Desktop(big, -2).bytes), std::nullopt);
    EXPECT_EQ(FromXSettings(TXSettings(big).String("Net/ThemeName", "x").bytes), std::nullopt);
    // The factor as a string is not the integer setting.
    EXPECT_EQ(FromXSettings(TXSettings(big).String(kFactor, "2").bytes), std::nullopt);
    // Names are whole: neither a prefix nor a longer name counts.
    EXPECT_EQ(FromXSettings(TXSettings(big).Integer("Gdk/WindowScaling", 2).bytes), std::nullopt);
    EXPECT_EQ(FromXSettings(TXSettings(big).Integer("Gdk/WindowScalingFactorX", 2).bytes),
              std::nullopt);
  }
}

TEST(Scale, XSettingsThatLieAboutTheirLengthsAreRejected) {
  const std::vector<std::uint8_t> good = Desktop(false, 2).bytes;
  // Every truncation of the data, down to nothing, is read without going past its end (each a
  // copy of its own, so that the sanitizer build sees any read beyond it): the factor is found
  // exactly when its value is there, and never before.
  std::ptrdiff_t factorEnd = 0;
  for (std::ptrdiff_t n = 0; n <= std::ssize(good); ++n) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
    const std::optional<int> s = FromXSettings(cut);
    if (s && factorEnd == 0) factorEnd = n;
    EXPECT_EQ(s, factorEnd ? std::optional<int>(2) : std::nullopt) << n << " bytes";
  }
  // Header 12, the three settings before it (36, 20 and 28 bytes), its type, name and serial
  // (32), its value (4).
  EXPECT_EQ(factorEnd, 12 + 36 + 20 + 28 + 32 + 4) << "found as soon as its value is there";

  const auto patched = [&](std::ptrdiff_t at, std::vector<std::uint8_t> with) {
    std::vector<std::uint8_t> b = good;
    std::copy(with.begin(), with.end(), b.begin() + at);
    return b;
  };
  // Name length of the first setting at offset 14 (after the 12-byte header and type, pad).
  EXPECT_EQ(FromXSettings(patched(14, {0xFF, 0xFF})), std::nullopt) << "name past the end";
  // The string value's length (after header 12, type 4, name 13 + 3 pad, serial 4).
  EXPECT_EQ(FromXSettings(patched(36, {0xFF, 0xFF, 0xFF, 0xFF})), std::nullopt)
      << "string past the end";
  EXPECT_EQ(FromXSettings(patched(36, {0xF9, 0xFF, 0xFF, 0xFF})), std::nullopt)
      << "a length that wraps around";
  EXPECT_EQ(FromXSettings(patched(12, {9})), std::nullopt) << "unknown type";
  EXPECT_EQ(FromXSettings(patched(0, {2})), std::nullopt) << "unknown byte order";
  EXPECT_EQ(FromXSettings(patched(8, {0xFF, 0xFF, 0xFF, 0xFF})), 2)
      << "more settings announced than there are: the factor before the end still counts";
  EXPECT_EQ(FromXSettings(patched(8, {1, 0, 0, 0})), std::nullopt)
      << "fewer settings announced: the rest is not read";
}

TEST(Scale, TheDesktopsOrder) {
  const std::optional<int> none;
  struct Case {
    const char* what;
    std::optional<int> gdk, xsettings, xft;
    int expected;
  };
  const std::vector<Case> cases = {
      {"nothing set", none, none, none, 1},
      {"the user's GDK_SCALE first", 3, 2, 2, 3},
      {"GDK_SCALE=1 keeps the desktop's 2 away", 1, 2, 2, 1},
      {"XSETTINGS before Xft.dpi", none, 2, 3, 2},
      // A compositor that enlarges X clients itself publishes 1: never scaled twice, even
      // though Xft.dpi says 192 for text.
      {"a factor of 1 wins over Xft.dpi", none, 1, 2, 1},
      {"Xft.dpi alone", none, none, 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Choose(c.gdk, c.xsettings, c.xft), c.expected) << c.what;
}

TEST(Scale, WindowsDpi) {
  const std::vector<std::pair<int, int>> cases = {{96, 1},  {120, 1}, {144, 1},    {191, 1},
                                                  {192, 2}, {240, 2}, {288, 3},    {0, 1},
                                                  {-96, 1}, {72, 1},  {100000, 16}};
  for (const auto& [dpi, expected] : cases) EXPECT_EQ(FromDpi(dpi), expected) << dpi;
}

TEST(Scale, TheMachineCentredAndThePayTableBesideItMustFitTheScreen) {
  const std::vector<TSize> game = {{190, 180}, {159, 250}};
  struct Case {
    int wanted;
    TSize screen;
    int expected;
  };
  // With frames: 190 s + 16 centred and 159 s + 16 on its right take 508 s + 48 across; the pay
  // table hangs 250 s + 48 from the machine's top, which lies (H - 180 s - 48) / 2 down: 320 s +
  // 48 high.
  const std::vector<Case> cases = {
      {1, {1024, 768}, 1},  {2, {1280, 800}, 2},  {2, {1063, 800}, 1},  {2, {1064, 688}, 2},
      {2, {1064, 687}, 1},  {3, {1600, 1200}, 3}, {3, {1572, 1008}, 3}, {3, {1571, 1008}, 2},
      {3, {1572, 1007}, 2}, {3, {2880, 1800}, 3}, {4, {3840, 2160}, 4}, {16, {3840, 2160}, 6},
      {2, {640, 480}, 1},   {2, {200, 100}, 1},   {0, {3840, 2160}, 1}, {-3, {3840, 2160}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fit(c.wanted, c.screen, game), c.expected)
        << c.wanted << " on " << c.screen.Width << " x " << c.screen.Height;
  }
  EXPECT_EQ(Fit(4, {1024, 768}, {}), 4) << "no windows yet";
  // A machine taller than what hangs beside it needs only its own height.
  const std::vector<TSize> tall = {{100, 300}, {100, 100}};
  EXPECT_EQ(Fit(3, {1000, 948}, tall), 3);
  EXPECT_EQ(Fit(3, {1000, 947}, tall), 2);
}

// The page's group: the machine, the pay table's place and the row of commands under them.
constexpr TSize kMachine{190, 180}, kPayTable{159, 250}, kCommands{190, 22};
constexpr int kGap = 4;

TEST(Scale, ThePageTakesTheLargestScaleOfThePayTableBesideOrBelow) {
  // Beside: 349 × 250 (the commands under the machine end at 206); below: 190 × 456.
  struct Case {
    TSize area;  // device pixels
    int scale;
    TSidePlace side;
  };
  const auto R = TSidePlace::spRight, B = TSidePlace::spBelow;
  const std::vector<Case> cases = {
      {{1024, 768}, 2, R},                        // a laptop's window at 100 %
      {{1170, 2532}, 5, B},                       // a phone upright, 390 × 844 at a density of 3
      {{2532, 1170}, 4, R},                       // the same phone lying
      {{1080, 2400}, 5, B},                       // 360 × 800 at 3
      {{698, 500}, 2, R},                         // exactly the group at 2
      {{697, 500}, 1, R},                         // a device pixel short
      {{698, 499}, 1, R},    {{380, 912}, 2, B},  // exactly the column at 2
      {{380, 911}, 1, R},                         // below allows no more than beside: beside
      {{349, 250}, 1, R},                         // the tie at 1
      {{100, 50}, 1, R},                          // never below 1, however small
      {{7680, 4320}, 16, R},                      // no more than kMaxScale
  };
  for (const Case& c : cases) {
    const TArrangement a = Arrange(c.area, kMachine, kPayTable, kCommands, kGap);
    EXPECT_EQ(a.Scale, c.scale) << c.area.Width << " x " << c.area.Height;
    EXPECT_EQ(a.Side, c.side) << c.area.Width << " x " << c.area.Height;
    // Whatever the scale, nothing of the group overlaps and it fits the area unless at 1.
    const int s = a.Scale;
    if (s > 1) {
      EXPECT_LE(a.Group.Width, c.area.Width);
      EXPECT_LE(a.Group.Height, c.area.Height);
    }
    EXPECT_GE(a.Commands.Y, a.Main.Y + kMachine.Height * s + kGap * s);
    if (a.Side == R) {
      EXPECT_EQ(a.Beside.X, a.Main.X + kMachine.Width * s);
      EXPECT_EQ(a.Beside.Y, a.Main.Y);
    } else {
      EXPECT_EQ(a.Beside.Y, a.Main.Y + kMachine.Height * s);
      EXPECT_GE(a.Commands.Y, a.Beside.Y + kPayTable.Height * s + kGap * s);
    }
  }
}

TEST(Scale, ThePageCentresTheGroupOnWholePixels) {
  // 1024 × 768: the group is 698 × 500 at 2, which leaves 326 and 268.
  TArrangement a = Arrange({1024, 768}, kMachine, kPayTable, kCommands, kGap);
  EXPECT_EQ((std::pair{a.Group.Width, a.Group.Height}), (std::pair{698, 500}));
  EXPECT_EQ((std::pair{a.Main.X, a.Main.Y}), (std::pair{163, 134}));
  EXPECT_EQ((std::pair{a.Beside.X, a.Beside.Y}), (std::pair{543, 134}));
  EXPECT_EQ((std::pair{a.Commands.X, a.Commands.Y}), (std::pair{163, 502}));
  // Below, the narrower pay table is centred under the machine: (190 - 159) / 2 = 15.
  a = Arrange({1170, 2532}, kMachine, kPayTable, kCommands, kGap);
  EXPECT_EQ((std::pair{a.Main.X, a.Main.Y}), (std::pair{110, 126}));
  EXPECT_EQ((std::pair{a.Beside.X, a.Beside.Y}), (std::pair{110 + 75, 126 + 900}));
  EXPECT_EQ((std::pair{a.Commands.X, a.Commands.Y}), (std::pair{110, 126 + 900 + 1250 + 20}));
  // Too small even at 1: the group starts at the area's corner rather than off it.
  a = Arrange({100, 50}, kMachine, kPayTable, kCommands, kGap);
  EXPECT_EQ((std::pair{a.Main.X, a.Main.Y}), (std::pair{0, 0}));
}

TEST(Scale, ThePageWithoutASideFormOrCommandsGivesThemNoRoom) {
  // The machine alone: 190 × 180, no gap under it.
  TArrangement a = Arrange({380, 360}, kMachine, {}, {}, kGap);
  EXPECT_EQ(a.Scale, 2);
  EXPECT_EQ((std::pair{a.Main.X, a.Main.Y}), (std::pair{0, 0}));
  // With the commands but no pay table, 190 × 206.
  EXPECT_EQ(Arrange({380, 412}, kMachine, {}, kCommands, kGap).Scale, 2);
  EXPECT_EQ(Arrange({380, 411}, kMachine, {}, kCommands, kGap).Scale, 1);
  // Commands wider than the machine widen its column, the machine centred over them.
  a = Arrange({1000, 1000}, kMachine, {}, {210, 20}, kGap);
  EXPECT_EQ(a.Scale, 4);
  EXPECT_EQ(a.Main.X - a.Commands.X, 10 * 4);
}

}  // namespace
}  // namespace tk::scale
