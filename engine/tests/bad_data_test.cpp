// bad_data_test.cpp — start-up from a data folder broken the ways a player could break it.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine_fixture.h"

using ::testing::ElementsAre;

namespace {

// Every file Init reads, in the order it reads them, below the data folder.
std::vector<std::string> LoadOrder() {
  // The position in this list is the number Holder() and Rows() work with: 0 to 15 alternate sharp
  // and blurred wheel pictures, 16 to 20 are the button pictures, 21 to 30 the digits. It must
  // change together with the loading order in TRullamo::Init, or the checks on what had loaded
  // before the bad file look at the wrong holders.
  std::vector<std::string> files;
  for (int k = 1; k <= kSymbolCount; ++k) {
    files.push_back("WheelPicture_" + std::to_string(k) + ".bmp");
    files.push_back("WheelPicture_blur_" + std::to_string(k) + ".bmp");
  }
  for (const char* f : {"Button_Hold_HoldOK.bmp", "Button_Hold_Holding.bmp",
                        "Button_Hold_NoHold.bmp", "Button_Roll_Up.bmp", "Button_Roll_Down.bmp"})
    files.push_back(f);
  for (int d = 0; d <= 9; ++d)
    files.push_back(std::string("nye_tal") + tk::PathDelim + "numbers_" + std::to_string(d) +
                    ".bmp");
  return files;
}

// The holder that file number `index` of LoadOrder() goes into.
const std::unique_ptr<tk::TImage>& Holder(const TRullamo& game, std::size_t index) {
  // Even numbers are sharp pictures and odd ones blurred, so 6 gives WheelPictures[3] and 15 gives
  // BlurPictures[7].
  if (index < 16) return index % 2 ? game.BlurPictures[index / 2] : game.WheelPictures[index / 2];
  switch (index) {
    case 16:
      return game.HoldOkPicture;
    case 17:
      return game.HoldingPicture;
    case 18:
      return game.NoHoldPicture;
    case 19:
      return game.RollUpPicture;
    case 20:
      return game.RollDownPicture;
    default:
      // The digits start at 21, so 26 gives NumberPictures[5]. An index above 30 would run past
      // the array.
      return game.NumberPictures[index - 21];
  }
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Lowest byte first, as bitmap headers store numbers: 100000 is 0x186A0 and becomes A0 86 01 00.
// The vector must already reach at + 4 bytes, since nothing here grows it.
void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct BadData {
  const char* name;
  std::string file;  // below the data folder: the file that is broken, and that the message names
  std::function<void(const fs::path& data, const fs::path& file)> breakIt;
  bool needsNonRoot = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const BadData& row, std::ostream* os) {
  *os << row.name;
}

std::vector<BadData> Rows() {
  std::vector<BadData> rows;
  const std::vector<std::string> files = LoadOrder();
  for (std::size_t i = 0; i < files.size(); ++i) {
    rows.push_back(
        {"missing", files[i], [](const fs::path&, const fs::path& f) { fs::remove(f); }});
  }
  // The rows below pick files by their LoadOrder() number, and at() throws on a number outside the
  // list.
  const auto file = [&](std::size_t i) { return files.at(i); };
  rows.push_back(
      {"empty", file(0), [](const fs::path&, const fs::path& f) { fs::resize_file(f, 0); }});
  // A bitmap's file header takes 14 bytes and the info header follows, so 20 bytes end in the
  // middle of the width field at offset 18.
  rows.push_back({"header cut short", file(16),
                  [](const fs::path&, const fs::path& f) { fs::resize_file(f, 20); }});
  // Both headers stay whole and still promise the full picture; only the last 100 bytes of pixels
  // are gone.
  rows.push_back({"pixel data cut short", file(26), [](const fs::path&, const fs::path& f) {
                    fs::resize_file(f, fs::file_size(f) - 100);
                  }});
  rows.push_back({"a png renamed", file(15), [](const fs::path&, const fs::path& f) {
                    fs::copy_file(fs::path(VALMORO_DATA_DIR).parent_path() / "resources" / "icons" /
                                      "16x16" / "valmoro.png",
                                  f, fs::copy_options::overwrite_existing);
                  }});
  rows.push_back({"a text file renamed", file(20), [](const fs::path&, const fs::path& f) {
                    std::ofstream(f, std::ios::trunc) << "Dette er ikke et billede.\n";
                  }});
  rows.push_back({"a folder in its place", file(21), [](const fs::path&, const fs::path& f) {
                    // The file has to go first, because a directory cannot be created over a
                    // regular file.
                    fs::remove(f);
                    fs::create_directory(f);
                  }});
  rows.push_back({"header claims 100000 x 100000", file(6), [](const fs::path&, const fs::path& f) {
                    std::vector<std::uint8_t> bytes = ReadAll(f);
                    // Offsets 18 and 22 hold width and height. The claim comes to 10,000,000,000
                    // pixels, more than a 32-bit count can hold, while the file keeps its real
                    // length.
                    PutLe32(bytes, 18, 100000);
                    PutLe32(bytes, 22, 100000);
                    WriteAll(f, bytes);
                  }});
  rows.push_back({"no read permission", file(19),
                  [](const fs::path&, const fs::path& f) { fs::permissions(f, fs::perms::none); },
                  true});
  // With every file gone, the message must name the first one Init asks for, hence number 0.
  rows.push_back({"the data folder missing", file(0),
                  [](const fs::path& data, const fs::path&) { fs::remove_all(data); }});
  return rows;
}

class BadDataTest : public MachineTest, public ::testing::WithParamInterface<BadData> {
 protected:
  BadDataTest() {
    // Process id and object address keep the folders of tests running at the same time apart, so
    // each row breaks its own copy and not the real data.
    root = fs::temp_directory_path() / ("valmoro-bad-data-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(VALMORO_DATA_DIR, root / "Datamappe", fs::copy_options::recursive);
    // Joining with an empty name leaves a separator at the end, which Init needs because it
    // appends the data folder's name directly.
    services.exeFolder = (root / "").string();
  }
  void CheckRow(const BadData& row);
  ~BadDataTest() override {
    // The error_code overloads report failure instead of throwing, which a destructor must not do;
    // in the row that removed the data folder there is no roll button file left to change.
    std::error_code ignored;
    fs::permissions(root / "Datamappe" / "Button_Roll_Up.bmp", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

TEST_P(BadDataTest, StartUpStopsAtTheFileAndNamesItAndTheMachineStaysInert) {
  const BadData& row = GetParam();
  row.breakIt(root / "Datamappe", root / "Datamappe" / row.file);
  // The file is broken before the child starts, while the rights to do so are still there. The
  // child gives up its group before its user, since afterwards it could no longer change the
  // group. It leaves through _Exit, so no destructor runs there and the folder remains for the
  // parent to remove.
  if (row.needsNonRoot && ::geteuid() == 0) {
    // Root reads every file, so this start-up runs in a child that is nobody.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);  // the child's failures go where the parent shows them
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
          CheckRow(row);
          std::_Exit(HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    // Root must not go on to CheckRow itself: it could read the file, and the start-up would
    // succeed.
    return;
  }
  CheckRow(row);
}

void BadDataTest::CheckRow(const BadData& row) {
  const std::vector<std::string> files = LoadOrder();
  const std::size_t failing =
      static_cast<std::size_t>(std::find(files.begin(), files.end(), row.file) - files.begin());
  // A name missing from the list gives files.size(), which stops the check here.
  ASSERT_LT(failing, files.size());

  EXPECT_FALSE(InitGame());
  EXPECT_THAT(services.messages,
              ElementsAre("Der opstod en fejl\rDet er m\u00e5ske noget galt med filen:" +
                          services.exeFolder + "Datamappe" + tk::PathDelim + row.file));

  // Everything before the bad file loaded; nothing from it on.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::unique_ptr<tk::TImage>& holder = Holder(game, i);
    if (i < failing) {
      ASSERT_NE(holder, nullptr) << files[i];
      EXPECT_FALSE(holder->Picture()->Empty()) << files[i];
    } else {
      // Both forms occur. Init creates the three hold pictures before loading the first of them,
      // so a failure at 16 leaves 16 to 18 present but empty and 19 onwards null.
      EXPECT_TRUE(holder == nullptr || holder->Picture()->Empty()) << files[i] << " was loaded";
    }
  }
  EXPECT_EQ(game.RollImage, roll.get());
  EXPECT_EQ(game.Credits, 0);

  // Whatever the window asks of it now, the machine draws nothing and never rolls.
  log.clear();
  game.Redraw();
  game.Roll();
  for (std::uint8_t reel = 1; reel <= kReels; ++reel) game.ToggleHold(reel);
  // This returns only because Roll clears AutoPlaying when there are no credits, which ends the
  // loop after one pass.
  game.AutoPlay();
  game.Redraw();
  EXPECT_TRUE(Paints().empty());
  // Roll sleeps this long only after its credit check, so a count of zero shows it turned back
  // there.
  EXPECT_EQ(SleepsOf(kRollPressMs), 0);
  EXPECT_FALSE(game.AutoPlaying);
  for (const auto& c : reels) EXPECT_TRUE(c->Picture()->Empty());
  for (const auto& c : holds) EXPECT_TRUE(c->Picture()->Empty());
  for (const auto& c : digits) EXPECT_TRUE(c->Picture()->Empty());
  // The roll button is bound before anything loads: once its released picture has loaded, a
  // redraw may show it, and nothing else.
  if (game.RollUpPicture && !game.RollUpPicture->Picture()->Empty()) {
    EXPECT_EQ(roll->Picture()->Graphic(), game.RollUpPicture->Picture()->Graphic());
  } else {
    EXPECT_TRUE(roll->Picture()->Empty());
    EXPECT_EQ(host.invalidations, 0);
  }
  EXPECT_EQ(services.messages.size(), 1u);
}

// Test names may hold only letters, digits and underscores and must be unique, which the leading
// index ensures: the first row becomes 0_missing_WheelPicture_1_bmp.
std::string RowName(const ::testing::TestParamInfo<BadData>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.name + "_" + info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, BadDataTest, ::testing::ValuesIn(Rows()), RowName);

// A picture larger than its control is no error: it loads whole, and drawing clips it.
TEST_F(MachineTest, APictureLargerThanItsControlStillStartsTheGame) {
  const fs::path root = fs::temp_directory_path() / ("valmoro-big-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy(VALMORO_DATA_DIR, root / "Datamappe", fs::copy_options::recursive);
  // A bitmap file of 80 x 100 pixels, 24 bits, rows from the bottom; 80 * 3 is a whole number
  // of 4-byte words, so no row padding.
  std::vector<std::uint8_t> bytes(54 + 80 * 100 * 3, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLe32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
  // The pixels start after 14 bytes of file header and 40 of info header, at 54, which makes the
  // whole file 24054 bytes.
  PutLe32(bytes, 10, 54);
  PutLe32(bytes, 14, 40);
  PutLe32(bytes, 18, 80);
  PutLe32(bytes, 22, 100);
  bytes[26] = 1;
  bytes[28] = 24;
  WriteAll(root / "Datamappe" / "WheelPicture_1.bmp", bytes);
  services.exeFolder = (root / "").string();

  EXPECT_TRUE(InitGame());
  EXPECT_TRUE(services.messages.empty());
  // File number 1 belongs to symbol code 0, the cherry.
  EXPECT_EQ(game.WheelPictures[symCherry]->Picture()->Width(), 80);
  EXPECT_EQ(game.WheelPictures[symCherry]->Picture()->Height(), 100);
  fs::remove_all(root);
}

}  // namespace
