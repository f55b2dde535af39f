// pictures_test.cpp — loading pictures: every bitmap layout, every broken file, JPEG, PNG output.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include "bmp_builder.h"
#include "fake_backend.h"
#include "toolkit.h"

namespace tk {
namespace {

namespace fs = std::filesystem;
using test::MakeBmp;
using test::TBmpSpec;

// Follows pictures from raw bytes to pixels, and back out to PNG. Helpers build BMP, JPEG and
// ready-decoded data in memory; tests load them from a file, from passing memory or from stored
// bytes, then compare pixels, or the text of the EPictureError that bad input must raise. JPEGs
// are tested in two steps, the load and the first Bitmap() call, since their pixels are decoded
// only then. Tests that write to disk use this fixture, which gives each a temporary folder of its
// own, filled through Write() and removed afterwards.
class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name together keep test programs that run side by side out
    // of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("valmoro_pictures_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder under the same name, as process numbers come
    // round again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overloads report without throwing: only one test makes locked.bmp, and for
    // the others its absence must not count as a failure.
    std::error_code ec;
    fs::permissions(dir_ / "locked.bmp", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before its path is returned. A name used twice replaces the earlier file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
};

// A pattern that differs in every pixel and every channel, so swapped rows, channels or
// columns show.
std::uint32_t Rgb(int x, int y) {
  // Red grows by 20 a column and green by 25 a row, so a direct picture may be at most 11 wide and
  // 10 high: x = 11 would give red 260, past its eight bits. Rgb(0, 0) is 0x281E00.
  return (std::uint32_t(40 + x * 20) << 16) | (std::uint32_t(30 + y * 25) << 8) |
         std::uint32_t((x * 7 + y * 13) & 0xFF);
}

// One layout to read. The stored value is whatever a pixel of that depth holds: a colour, a packed
// word or a palette index. Both functions take picture coordinates with y from the top, whichever
// way the rows lie in the file.
struct GoodBmp {
  const char* name;
  TBmpSpec spec;
  std::function<std::uint32_t(int, int)> stored;    // what the file holds at (x, y)
  std::function<std::uint32_t(int, int)> expected;  // 0xRRGGBB the reader must give
};

// Colours for n indices, nine to a row of the Rgb pattern. The exclusive or moves them off the
// colours of the direct pictures: entry 0 is 0x281E00 ^ 0x102030 = 0x383E30. In a table of 256 the
// green term runs over into red, but the colour stays within 24 bits.
std::vector<std::uint32_t> Palette(int n) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < n; ++i) p.push_back(Rgb(i % 9, i / 9) ^ 0x102030u);
  return p;
}

// The functions in the cases capture by value, because they are called after this function's
// locals are gone.
std::vector<GoodBmp> GoodBmps() {
  std::vector<GoodBmp> cases;
  auto direct = [](int x, int y) { return Rgb(x, y); };
  // Width 5 makes every depth pad its rows.
  cases.push_back({"24-bit bottom-up", test::Spec(5, 3, 24), direct, direct});
  // A negative height marks rows stored from the top down. The picture must come out the same as
  // the one before, so the expected colours are the same function.
  cases.push_back({"24-bit top-down", test::Spec(5, -3, 24), direct, direct});
  cases.push_back({"32-bit", test::Spec(5, 3, 32), direct, direct});
  {
    TBmpSpec s = test::Spec(5, 4, 24);
    // The colours or pixels follow a header of whatever length it states, so a reader that assumed
    // 40 bytes would start 84 too early.
    s.headerSize = 124;
    cases.push_back({"24-bit with a version 5 header", s, direct, direct});
  }
  // Five pixels take one byte at 1 bit, three at 4 bits with half a byte unused, and five at 8
  // bits. Each row is then filled up to a multiple of four bytes.
  for (int bpp : {1, 4, 8}) {
    TBmpSpec s = test::Spec(5, 3, bpp);
    s.palette = Palette(1 << bpp);
    const int n = 1 << bpp;
    // The remainder keeps the index inside the table: at x = 4, y = 2 the sum is 22, which gives 0
    // for two colours, 6 for 16, and 22 itself for 256.
    auto index = [n](int x, int y) { return std::uint32_t((x * 3 + y * 5) % n); };
    auto palette = s.palette;
    cases.push_back({bpp == 1   ? "1-bit paletted"
                     : bpp == 4 ? "4-bit paletted"
                                : "8-bit paletted",
                     s, index, [index, palette](int x, int y) { return palette[index(x, y)]; }});
  }
  {
    // A short colour table: only the indices used.
    TBmpSpec s = test::Spec(3, -2, 8);
    // The indices are the columns 0 to 2, so the last one uses the last entry of the table. A
    // reader that insisted on 256 colours would take pixel data for palette.
    s.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    auto index = [](int x, int) { return std::uint32_t(x); };
    auto palette = s.palette;
    cases.push_back({"8-bit with a 3-colour table", s, index,
                     [index, palette](int x, int y) { return palette[index(x, y)]; }});
  }
  {
    TBmpSpec s = test::Spec(4, 2, 8);
    // The 12-byte header has no field for a colour count, hence the full table, and its colours
    // take three bytes each instead of four. Index 103, at x = 3, y = 1, would come out wrong if
    // entries were read four bytes apart.
    s.headerSize = 12;
    s.palette = Palette(256);
    auto index = [](int x, int y) { return std::uint32_t(x + 100 * y); };
    auto palette = s.palette;
    cases.push_back({"8-bit with the old core header", s, index,
                     [index, palette](int x, int y) { return palette[index(x, y)]; }});
  }
  {
    // 5-5-5: each 5-bit channel widens to 8 bits, 31 -> 255.
    auto packed = [](int x, int y) { return std::uint32_t((x * 6) << 10 | (y * 9) << 5 | 31); };
    // Rounds to the nearest value by adding about half the divisor: 12 gives (3060 + 15) / 31 =
    // 99, where plain division would give 98. The reader must round the same way, as the pixels
    // are compared exactly.
    auto widen = [](std::uint32_t v) { return (v * 255 + 15) / 31; };
    cases.push_back({"16-bit 5-5-5", test::Spec(3, 2, 16), packed,
                     [=](int x, int y) { return widen(x * 6) << 16 | widen(y * 9) << 8 | 255; }});
  }
  {
    TBmpSpec s = test::Spec(3, 2, 16);
    // Compression 3 means that the masks say where each channel lies. Green has six bits here, so
    // it is scaled by 63 and not 31: at x = 2 the file holds 40, and (40 * 255 + 31) / 63 gives
    // 162.
    s.compression = 3;
    s.masks[0] = 0xF800;
    s.masks[1] = 0x07E0;
    s.masks[2] = 0x001F;
    auto packed = [](int x, int y) { return std::uint32_t(31 << 11 | (x * 20) << 5 | y); };
    cases.push_back({"16-bit 5-6-5 bit fields", s, packed, [](int x, int y) {
                       return 255u << 16 | ((x * 20) * 255u + 31) / 63 << 8 | (y * 255u + 15) / 31;
                     }});
  }
  {
    // Channels in an unusual order: red in the low byte.
    TBmpSpec s = test::Spec(3, 2, 32);
    s.compression = 3;
    s.masks[0] = 0x000000FF;
    s.masks[1] = 0x0000FF00;
    s.masks[2] = 0x00FF0000;
    // Swaps red and blue to suit the masks: 0x281E00 is stored as 0x001E28. Read through the masks
    // it is the plain pattern again, so a reader that ignored them would show the two channels
    // exchanged.
    auto packed = [](int x, int y) {
      const std::uint32_t c = Rgb(x, y);
      return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16);
    };
    cases.push_back({"32-bit bit fields, red low", s, packed, direct});
  }
  return cases;
}

TEST_F(PictureFiles, ReadsEveryBitmapLayout) {
  // The cases share one file name, each overwriting the last. A failed ASSERT leaves the whole
  // test, so later layouts are not tried; the trace tells which one failed.
  for (const GoodBmp& c : GoodBmps()) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("good.bmp", MakeBmp(c.spec, c.stored));
    TPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    // The sign of the height gives the order of the rows and is no part of the size the picture
    // reports.
    const int height = c.spec.height < 0 ? -c.spec.height : c.spec.height;
    ASSERT_EQ(picture.Width(), c.spec.width);
    ASSERT_EQ(picture.Height(), height);
    const TBitmap& b = picture.Graphic()->Bitmap();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < c.spec.width; ++x) {
        ASSERT_EQ(b.Pixel(x, y), c.expected(x, y)) << "at " << x << "," << y;
      }
    }
  }
}

// Run-length coded bitmaps, each stream with what it must give: one hex digit a pixel (the colour
// index), the top line first.  Lines come bottom-up in the stream.
TEST_F(PictureFiles, ReadsBothRunLengthCodings) {
  const std::vector<std::uint32_t> palette = Palette(16);
  struct Case {
    const char* name;
    int bpp;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> expected;
  };
  // A pair is a count and a value; a count of 0 is an escape: 0 0 ends the line, 0 1 the picture,
  // 0 2 moves right and up by the next two bytes, and 0 with 3 or more stores that many indices,
  // padded to an even number of bytes. In the move case, 1 1 paints the first pixel of the bottom
  // line, 0 2 2 1 goes from column 1 to column 3 one line up, 1 2 paints there, and 4 3 fills the
  // top line.
  const std::vector<Case> cases = {
      {"8-bit runs, a line each", 8, {3, 1, 2, 2, 0, 0, 5, 3, 0, 0, 0, 1}, {"33333", "11122"}},
      {"8-bit stored indices, an odd count padded",
       8,
       {0, 3, 4, 5, 6, 0, 2, 7, 0, 0, 0, 1},
       {"45677"}},
      {"8-bit stored indices, an even count unpadded",
       8,
       {0, 4, 9, 8, 7, 6, 1, 15, 0, 1},
       {"9876f"}},
      {"8-bit move: what it skips keeps the first colour",
       8,
       {1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 4, 3, 0, 1},
       {"3333", "0002", "1000"}},
      {"8-bit end of picture before the last line", 8, {3, 5, 0, 1}, {"000", "555"}},
      {"8-bit line ended early", 8, {2, 6, 0, 0, 3, 7, 0, 1}, {"777", "660"}},
      {"4-bit runs take their two indices in turn",
       4,
       {5, 0x12, 0, 0, 2, 0xEE, 3, 0x0F, 0, 1},
       {"EE0F0", "12121"}},
      {"4-bit stored indices, three bytes padded to four",
       4,
       {0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
       {"34567"}},
      {"4-bit stored indices, two bytes unpadded", 4, {0, 3, 0x89, 0xA0, 2, 0xBB, 0, 1}, {"89ABB"}},
      {"4-bit move across lines", 4, {0, 2, 3, 1, 2, 0xCD, 0, 1}, {"000CD", "00000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size comes from the expected lines, so these must be equally long.
    const int width = static_cast<int>(c.expected[0].size());
    const int height = static_cast<int>(c.expected.size());
    const std::string path =
        Write("rle.bmp", test::MakeRleBmp(width, height, c.bpp, palette, c.stream));
    TPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    ASSERT_EQ(picture.Width(), width);
    ASSERT_EQ(picture.Height(), height);
    const TBitmap& b = picture.Graphic()->Bitmap();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Base 16 takes digits of either case, and the palette's 16 colours cover whatever one
        // digit can name.
        const auto index = std::stoul(std::string(1, c.expected[y][x]), nullptr, 16);
        ASSERT_EQ(b.Pixel(x, y), palette[index]) << "at " << x << "," << y;
      }
    }
  }
}

TEST_F(PictureFiles, ExtensionIsMatchedIgnoringCase) {
  TPicture picture;
  picture.LoadFromFile(Write("UPPER.BMP", test::SolidBmp(2, 2, 0x123456)));
  EXPECT_EQ(picture.Graphic()->Bitmap().Pixel(1, 1), 0x123456u);
}

// The first n bytes, from a copy, so the caller's file stays whole. Here n must not exceed the
// size: resize would add zeros instead of cutting.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> b, std::size_t n) {
  b.resize(n);
  return b;
}

// Overwrites four bytes at an offset, lowest byte first, as BMP headers store numbers: 100000
// becomes A0 86 01 00. The offset must leave room for four bytes, since nothing checks it. With a
// 40-byte header, 10 is the offset of the pixels, 14 the header's size, 18 the width, 22 the
// height, 30 the compression and 46 the colour count.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  return b;
}

TEST_F(PictureFiles, BrokenFilesFailNamingThePathAndTheReason) {
  const std::vector<std::uint8_t> good = test::SolidBmp(6, 5, 0x808080);
  TBmpSpec paletted = test::Spec(4, 2, 8);
  paletted.palette = {0x000000, 0xFFFFFF};
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                         0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  const std::string text = "This is not a picture at all, just some words.\n";
  // The name's extension picks the reader, and reason is a piece of the message, not the whole of
  // it.
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // Several of these guard the arithmetic on sizes. The height 0x80000000 has no positive
  // counterpart in 32 bits, so turning it round would overflow. A picture of 3000 x 3000 is within
  // the limits and must fail for its missing bytes instead. The width 0xFFFFFFFB is -5. The cut
  // palette has 5 of the 8 bytes its two colours take, and index 5 at x = 3 lies outside that
  // table.
  std::vector<Bad> cases = {
      {"empty.bmp", {}, "empty file"},
      {"short_file_header.bmp", Cut(good, 10), "cut short"},
      {"short_info_header.bmp", Cut(good, 30), "header cut short"},
      {"short_pixels.bmp", Cut(good, good.size() - 1), "pixel data cut short"},
      {"png.bmp", png, "not a BMP file"},
      {"text.bmp", std::vector<std::uint8_t>(text.begin(), text.end()), "not a BMP file"},
      {"huge.bmp", Patched(Patched(good, 18, 100000), 22, 100000), "too large"},
      {"tall_and_thin.bmp", Patched(Patched(good, 18, 1), 22, 0x7FFFFFFF), "too large"},
      {"zero_width.bmp", Patched(good, 18, 0), "bad picture size"},
      {"negative_width.bmp", Patched(good, 18, 0xFFFFFFFB), "bad picture size"},
      {"zero_height.bmp", Patched(good, 22, 0), "bad picture size"},
      {"most_negative_height.bmp", Patched(good, 22, 0x80000000), "too large"},
      {"big_but_short.bmp", Patched(Patched(good, 18, 3000), 22, 3000), "pixel data cut short"},
      {"rle8.bmp", Patched(good, 30, 1), "unsupported compression"},
      {"bit_depth_7.bmp", Patched(good, 28, 7 | (1u << 16)), "unsupported bit depth"},
      {"header_size_20.bmp", Patched(good, 14, 20), "unsupported bitmap header size"},
      {"offset_past_end.bmp", Patched(good, 10, 0xFFFFFFF0), "beyond the end"},
      {"offset_in_header.bmp", Patched(good, 10, 20), "into the header"},
      {"index_outside_palette.bmp", MakeBmp(paletted, [](int x, int) { return x == 3 ? 5u : 1u; }),
       "outside the colour table"},
      {"too_many_colours.bmp", Patched(MakeBmp(paletted, [](int, int) { return 0u; }), 46, 300),
       "bad colour count"},
      {"short_palette.bmp", Cut(MakeBmp(paletted, [](int, int) { return 0u; }), 14 + 40 + 5),
       "colour table cut short"},
  };
  // Damaged run-length streams: 4 x 2 pictures with two colours.
  const std::vector<std::uint32_t> two = {0x000000, 0xFFFFFF};
  // The height can be given as negative, because run-length coding is allowed only for rows stored
  // bottom-up and the reader has to refuse the other order.
  auto rle8 = [&](std::vector<std::uint8_t> stream, int height = 2) {
    return test::MakeRleBmp(4, height, 8, two, stream);
  };
  auto rle4 = [&](std::vector<std::uint8_t> stream) {
    return test::MakeRleBmp(4, 2, 4, two, stream);
  };
  // The limits are passed by one step where possible: 3 + 2 pixels on a line of 4, a third line in
  // a picture of two, a move to column 3 followed by a run of 2. Two full lines without the
  // closing 0 1 are still cut short, and so are three stored indices that lack their padding byte.
  // In the 4-bit stream 0x01 0x20 the third index is 2, one past the two colours.
  const std::vector<Bad> rle = {
      {"rle8_run_past_line.bmp", rle8({5, 1, 0, 1}), "a run past the end of a line"},
      {"rle8_runs_past_line.bmp", rle8({3, 1, 2, 1, 0, 1}), "a run past the end of a line"},
      {"rle8_stored_past_line.bmp", rle8({2, 1, 0, 3, 1, 1, 1, 0, 0, 1}),
       "a run past the end of a line"},
      {"rle4_run_past_line.bmp", rle4({5, 0x11, 0, 1}), "a run past the end of a line"},
      {"rle4_stored_past_line.bmp", rle4({0, 5, 0x11, 0x11, 0x10, 0, 0, 1}),
       "a run past the end of a line"},
      {"rle8_past_picture.bmp", rle8({4, 1, 0, 0, 4, 1, 0, 0, 1, 1, 0, 1}),
       "past the end of the picture"},
      {"rle8_line_end_past_picture.bmp", rle8({0, 0, 0, 0, 0, 0, 0, 1}),
       "past the end of the picture"},
      {"rle8_move_right_outside.bmp", rle8({0, 2, 5, 0, 0, 1}), "a move outside the picture"},
      {"rle8_move_up_outside.bmp", rle8({0, 2, 0, 2, 0, 1}), "a move outside the picture"},
      {"rle8_move_then_run_past.bmp", rle8({0, 2, 3, 0, 2, 1, 0, 1}),
       "a run past the end of a line"},
      {"rle8_no_end.bmp", rle8({4, 1, 0, 0, 4, 1, 0, 0}), "pixel data cut short"},
      {"rle8_cut_in_a_pair.bmp", rle8({4, 1, 0}), "pixel data cut short"},
      {"rle8_cut_stored.bmp", rle8({0, 4, 1, 1}), "pixel data cut short"},
      {"rle8_stored_padding_cut.bmp", rle8({0, 3, 1, 1, 1}), "pixel data cut short"},
      {"rle8_cut_move.bmp", rle8({0, 2, 1}), "pixel data cut short"},
      {"rle8_no_stream.bmp", rle8({}), "pixel data cut short"},
      {"rle8_index_outside.bmp", rle8({2, 5, 0, 1}), "outside the colour table"},
      {"rle4_index_outside.bmp", rle4({0, 3, 0x01, 0x20, 0, 1}), "outside the colour table"},
      {"rle8_top_down.bmp", rle8({0, 1}, -2), "bad picture height"},
      {"rle8_on_4_bits.bmp", Patched(rle4({0, 1}), 30, 1), "unsupported compression"},
      {"rle4_on_8_bits.bmp", Patched(rle8({0, 1}), 30, 2), "unsupported compression"},
      {"rle_offset_past_end.bmp", Patched(rle8({0, 1}), 10, 0xFFFFFFF0), "beyond the end"},
  };
  cases.insert(cases.end(), rle.begin(), rle.end());
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    TPicture picture;
    try {
      // ADD_FAILURE notes the failure and lets the loop go on to the next file. An exception of
      // another type is not caught here, so it fails the test as well.
      picture.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const EPictureError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // A failed load must not leave a half-read picture behind.
    EXPECT_TRUE(picture.Empty());
  }
}

TEST_F(PictureFiles, FilesThatCannotBeReadFailNamingThePath) {
  // A folder with a picture's extension gets past the choice of format, so the reader itself has
  // to notice what it opened.
  fs::create_directory(dir_ / "folder.bmp");
  const std::string locked = Write("locked.bmp", test::SolidBmp(2, 2, 0));
  fs::permissions(locked, fs::perms::none);
  struct Case {
    std::string path;
    const char* reason;
    // Set where the failure rests on permission bits, which do not stop root.
    bool needsNonRoot;
  };
  // No picture.gif is ever written, yet the reason expected is the format: the extension is judged
  // before the file is looked for.
  const std::vector<Case> cases = {
      {(dir_ / "missing.bmp").string(), "No such file or directory", false},
      {(dir_ / "no_folder" / "x.bmp").string(), "No such file or directory", false},
      {(dir_ / "folder.bmp").string(), "is a folder", false},
      {locked, "Permission denied", true},
      {(dir_ / "picture.gif").string(), "unknown picture format", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads everything
    TPicture picture;
    try {
      picture.LoadFromFile(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const EPictureError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.path), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// A platform whose files are its own (a page's, from its pack): the picture comes from there and
// not from the disk, and the platform's reasons reach the message as the disk's do.
TEST_F(PictureFiles, APictureIsReadThroughThePlatformsFiles) {
  test::TFakePlatform& platform = test::Fake();
  // The fake is shared by the tests in this program, so it is cleared before use and again below,
  // which also turns ownFiles off.
  platform.Reset();
  const std::string onDisk = Write("disk.bmp", test::SolidBmp(2, 2, 0x112233));
  platform.ownFiles = true;
  platform.files["/Datamappe/red.bmp"] = test::SolidBmp(3, 1, 0xFF0000);
  platform.files["/Datamappe/empty.bmp"] = {};
  TPicture picture;
  picture.LoadFromFile("/Datamappe/red.bmp");
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.Graphic()->Bitmap().Pixel(2, 0), 0xFF0000u);
  // The first path does exist on disk, so its failure shows that the disk is not tried as a second
  // choice. The message is compared whole: path, colon, reason.
  for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
           {onDisk, "No such file or directory"}, {"/Datamappe/empty.bmp", "empty file"}}) {
    SCOPED_TRACE(path);
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const EPictureError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + reason);
    }
  }
  platform.Reset();
  // The same file loads once the platform reads the disk again, into a picture that has just been
  // through two failed loads.
  picture.LoadFromFile(onDisk);
  EXPECT_EQ(picture.Graphic()->Bitmap().Pixel(0, 0), 0x112233u);
}

// Every prefix of valid files and random damage to their headers: the reader must either load
// or throw EPictureError, and never read outside the bytes (the sanitizer build watches).
TEST(BmpReader, SurvivesTruncationAndDamage) {
  TBmpSpec paletted = test::Spec(7, 3, 4);
  paletted.palette = Palette(16);
  TBmpSpec fields = test::Spec(3, 3, 32);
  fields.compression = 3;
  // A header of 108 bytes has the masks inside it, where a 40-byte one has them following.
  fields.headerSize = 108;
  fields.masks[0] = 0xFF0000;
  fields.masks[1] = 0xFF00;
  fields.masks[2] = 0xFF;
  // Run-length coded, with every escape: runs, stored indices, a move, line ends, the end.
  const std::vector<std::uint8_t> rle8 = {2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2,
                                          1, 1, 2, 5, 0, 0, 5, 3, 0, 0, 0, 1};
  // The same shape as the 8-bit stream: 11234 on the bottom line, a move to column 1 of the third
  // line, 55, then a full top line. Three stored indices fill two bytes here, so no padding
  // follows them. The highest index is 5, the last of the six colours.
  const std::vector<std::uint8_t> rle4 = {2, 0x11, 0,    3, 0x23, 0x40, 0,    0, 0, 2, 1,
                                          1, 2,    0x55, 0, 0,    5,    0x12, 0, 0, 0, 1};
  const std::vector<std::vector<std::uint8_t>> files = {
      test::SolidBmp(5, 4, 0x445566), MakeBmp(paletted, [](int x, int) { return x; }),
      MakeBmp(fields, [](int x, int y) { return Rgb(x, y); }),
      test::MakeRleBmp(5, 4, 8, Palette(6), rle8), test::MakeRleBmp(5, 4, 4, Palette(6), rle4)};
  // Each loads whole, so that the cuts and the damage below start from a good file.
  for (const auto& file : files) {
    TPicture picture;
    EXPECT_NO_THROW(picture.LoadFromMemory(file, "bmp", "whole.bmp"));
  }
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (const auto& file : files) {
    // Even with one byte missing the file must be refused; for the run-length files that byte
    // belongs to the end mark.
    for (std::size_t n = 1; n < file.size(); ++n) {
      TPicture picture;
      EXPECT_THROW(picture.LoadFromMemory({file.data(), n}, "bmp", "cut.bmp"), EPictureError) << n;
    }
    for (int round = 0; round < 3000; ++round) {
      std::vector<std::uint8_t> damaged = file;
      const int hits = 1 + static_cast<int>(rng() % 4);
      for (int h = 0; h < hits; ++h) {
        // The first 140 bytes take in the longest header used, 14 + 108 = 122, and some of what
        // follows. The minimum keeps the place inside a shorter file.
        const std::size_t at = rng() % std::min<std::size_t>(damaged.size(), 140);
        damaged[at] = static_cast<std::uint8_t>(rng());
      }
      TPicture picture;
      try {
        picture.LoadFromMemory(damaged, "bmp", "damaged.bmp");
        const TBitmap& b = picture.Graphic()->Bitmap();
        // Damage can miss anything that matters, so loading is allowed too, but then there must be
        // a picture with some width.
        EXPECT_GT(b.Width(), 0);
      } catch (const EPictureError&) {
      }
    }
  }
}

// The fuzzer starts from these (fuzz/make_rle_seeds.py): a seed the reader refused would keep
// it away from the run-length decoding it is there for.
TEST(BmpReader, TheFuzzersRunLengthSeedsLoad) {
  for (const char* name : {"bmp-rle8", "bmp-rle4"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fs::path(VALMORO_SOURCE_DIR) / "fuzz" / "corpus" / name, std::ios::binary);
    // A file that could not be opened reads as no bytes and is caught by the size check below.
    const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(seed.size(), 1u);
    ASSERT_EQ(seed[0], 0) << "the fuzzer's mark for a bitmap";
    TPicture picture;
    // The mark is for the fuzzer and no part of the bitmap, so the reader gets the bytes after it.
    ASSERT_NO_THROW(picture.LoadFromMemory({seed.data() + 1, seed.size() - 1}, "bmp", name));
    EXPECT_EQ(picture.Width(), 12);
    EXPECT_EQ(picture.Height(), 6);
  }
}

// The count belongs to shown alone: loading into holder leaves it at 0, and from there each Assign
// or Clear adds one. Graphics are shared between pictures, so clearing one drops its share and the
// other keeps the graphic.
TEST(Picture, AssignSharesTheGraphicAndEveryChangeIsReported) {
  const auto bytes = test::SolidBmp(3, 2, 0xABCDEF);
  TPicture holder, shown;
  int changes = 0;
  shown.OnChange = [&] { ++changes; };
  holder.LoadFromMemory(bytes, "BMP", "stored");
  shown.Assign(holder);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shown.Graphic(), holder.Graphic());
  EXPECT_FALSE(holder.Empty()) << "the holder keeps its picture";
  shown.Assign(holder);
  EXPECT_EQ(changes, 2) << "assigning the same picture again still repaints";
  shown.Clear();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(shown.Empty());
  EXPECT_EQ(shown.Width(), 0);
  EXPECT_FALSE(holder.Empty());
}

// The smallest graphic that can stand for a decoder's result: it owns a finished bitmap and takes
// its size from it.
class TBitmapGraphicForTest : public TGraphic {
 public:
  explicit TBitmapGraphicForTest(TBitmap b) : b_(std::move(b)) {}
  int Width() const override { return b_.Width(); }
  int Height() const override { return b_.Height(); }
  const TBitmap& Bitmap() const override { return b_; }

 private:
  TBitmap b_;
};

TEST(Picture, RegisteredFormatsAreChosenByExtension) {
  // The format is registered for the class, not for one picture, and the capitals here must match
  // "test" below. The decoder checks the length, so a successful load shows that the three bytes
  // reached it; a width of 7 shows that its graphic was used.
  TPicture::RegisterFileFormat("TEST", [](const TPictureBytes& bytes, const std::string& what) {
    if (bytes.Bytes.size() != 3) throw EPictureError(what + ": wrong");
    return std::shared_ptr<const TGraphic>(
        std::make_shared<const TBitmapGraphicForTest>(TBitmap(7, 1)));
  });
  const std::uint8_t three[] = {1, 2, 3};
  TPicture picture;
  picture.LoadFromMemory(three, "test", "stored.test");
  EXPECT_EQ(picture.Width(), 7);
  // The bytes are the same as before: it is the unregistered extension that makes this fail.
  EXPECT_THROW(picture.LoadFromMemory(three, "tga", "stored.tga"), EPictureError);
}

// --- Pixels stored decoded ---------------------------------------------------------------------

std::vector<std::uint8_t> StoredPixels(std::uint32_t width, std::uint32_t height,
                                       std::size_t pixelBytes) {
  // Width and height come first, four bytes each with the lowest first, then the pixels without
  // row padding. The number of pixel bytes is a separate argument so that tests can make it
  // disagree with the size.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : {width, height})
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(std::uint8_t(v >> shift));
  // Neighbouring bytes differ by 7, so a pixel read from the wrong place shows.
  for (std::size_t i = 0; i < pixelBytes; ++i) bytes.push_back(std::uint8_t(i * 7 + 1));
  return bytes;
}

TEST(StoredPixels, AreShownFromWhereTheyAreStoredAndCopiedOnlyWhenWritten) {
  // Static because the picture goes on pointing into these bytes; they must outlive whatever shows
  // them. The 18 is 3 x 2 pixels of three bytes.
  static const std::vector<std::uint8_t> stored = StoredPixels(3, 2, 18);
  TPicture picture;
  picture.LoadFromStored({stored, "rgb", "stored.rgb"});
  ASSERT_EQ(picture.Width(), 3);
  ASSERT_EQ(picture.Height(), 2);
  const TBitmap& b = picture.Graphic()->Bitmap();
  // Comparing addresses, not contents, proves that nothing was copied. The pixels start after the
  // 8 bytes of size, and a row takes 9.
  EXPECT_EQ(b.Row(0), stored.data() + 8) << "no copy of the pixels";
  EXPECT_EQ(b.Row(1), stored.data() + 8 + 9);
  // Pixel (1, 1) lies 9 + 3 = 12 bytes into the pixels, where the pattern gives 85, 92 and 99: red
  // comes first, and the colour is 0x555C63.
  EXPECT_EQ(b.Pixel(1, 1), (std::uint32_t{stored[8 + 12]} << 16) |
                               (std::uint32_t{stored[8 + 13]} << 8) | stored[8 + 14]);

  // The copy may share the stored pixels until it is written to. Asking for a writable row must
  // then give it its own, with the other pixels carried over.
  TBitmap written = b;
  written.Row(1)[0] = 0xAB;
  EXPECT_EQ(written.Row(1)[0], 0xAB);
  EXPECT_NE(written.Row(0), stored.data() + 8) << "written, it has pixels of its own";
  EXPECT_EQ(written.Pixel(0, 0), b.Pixel(0, 0));
  EXPECT_EQ(b.Row(1)[0], stored[8 + 9]) << "the stored pixels are never written";

  // Bytes the caller keeps only for the call are copied.
  auto passing = std::make_unique<std::vector<std::uint8_t>>(stored);
  TPicture copied;
  copied.LoadFromMemory(*passing, "rgb", "passing.rgb");
  // The source is gone before the pixels are looked at, so a picture that had only kept a pointer
  // would read freed memory here.
  passing.reset();
  EXPECT_EQ(copied.Graphic()->Bitmap().Pixel(2, 1), b.Pixel(2, 1));
}

TEST(StoredPixels, ThatDoNotMatchTheirSizeFailNamingThePicture) {
  // Some of these have just the bytes their size calls for, so that the size itself must be
  // refused: 0 x 2 needs none, and 32769 x 1 has its full 98307. For 0x80000000 x 2 the product is
  // 2 to the power 32, which is 0 in 32 bits and would agree with the missing pixels.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no size", {1, 0, 0, 0}},
      {"a byte short", StoredPixels(3, 2, 17)},
      {"a byte over", StoredPixels(3, 2, 19)},
      {"no width", StoredPixels(0, 2, 0)},
      {"no height", StoredPixels(3, 0, 0)},
      {"too wide", StoredPixels(32769, 1, 32769 * 3)},
      {"more pixels than any picture", StoredPixels(32768, 2049, 0)},
      {"a size whose product wraps", StoredPixels(0x80000000u, 2, 0)},
  };
  for (const auto& c : cases) {
    TPicture picture;
    try {
      picture.LoadFromStored({c.bytes, "rgb", "broken.rgb"});
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const EPictureError& e) {
      // A search limited to position 0 asks whether the message begins with the name.
      EXPECT_EQ(std::string(e.what()).rfind("broken.rgb: ", 0), 0u) << c.what << ": " << e.what();
    }
    EXPECT_TRUE(picture.Empty()) << c.what;
  }
}

// --- JPEG --------------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeJpeg(int w, int h,
                                     const std::function<std::uint32_t(int, int)>& rgb) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard handler ends the program on an error, which will do for an encoder fed by the
  // tests. It has to be in place before the compressor is created, as that can already report one.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the output and replaces it as it grows; out and size are final only
  // after jpeg_finish_compress. The buffer then belongs to the caller, hence the copy and the free
  // below.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the colour space, so that is set first. They also choose a quality, so
  // the higher one is set afterwards; the close comparison of colours below relies on it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  // jpeg_write_scanlines moves next_scanline on, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = rgb(x, y);
      row[x * 3] = static_cast<std::uint8_t>(c >> 16);
      row[x * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
      row[x * 3 + 2] = static_cast<std::uint8_t>(c);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

// Four flat quarters: JPEG keeps flat colour well away from the edges.
std::uint32_t Quarters(int x, int y) {
  static const std::uint32_t colours[4] = {0xC03080, 0x102060, 0xE0E0F0, 0x30A040};
  // Right adds 1 and bottom adds 2: (30, 20) gives index 3, 0x30A040. A picture of 16 x 16 lies
  // wholly in the first quarter and has one colour.
  return colours[(x >= 24 ? 1 : 0) + (y >= 16 ? 2 : 0)];
}

// The largest difference in a single channel, so that errors in two channels cannot cancel out:
// 0xC03080 against 0xC23580 differ by 2, 5 and 0, which gives 5. The channels become int before
// subtracting, as unsigned values would wrap below zero.
int ChannelDistance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {16, 8, 0}) {
    worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  }
  return worst;
}

TEST_F(PictureFiles, JpegGivesItsSizeAtOnceAndItsPixelsOnFirstUse) {
  // The long extension in capitals has to find the JPEG reader too.
  const std::string path = Write("quarters.JPEG", EncodeJpeg(48, 32, Quarters));
  TPicture picture;
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Width(), 48);
  EXPECT_EQ(picture.Height(), 32);
  const TBitmap& b = picture.Graphic()->Bitmap();
  ASSERT_EQ(b.Width(), 48);
  ASSERT_EQ(b.Height(), 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      // Leaves out columns 21 to 27 and rows 13 to 19. The encoder works in blocks and stores
      // colour at half resolution, so the quarters bleed into each other there.
      const bool nearEdge = std::abs(x - 24) < 4 || std::abs(y - 16) < 4;
      if (nearEdge) continue;
      ASSERT_LE(ChannelDistance(b.Pixel(x, y), Quarters(x, y)), 8) << x << "," << y;
    }
  }
  // The same address on a second call means that the decoded bitmap was kept.
  EXPECT_EQ(&picture.Graphic()->Bitmap(), &b) << "decoded once";
}

// Static for the same reason as the stored pixels above, and more so: the compressed bytes are not
// decoded until Bitmap() is called. Both pictures go through the same decoder, so their rows can
// be compared byte for byte.
TEST(JpegReader, AStoredJpegIsReadFromWhereItIsStoredWhenFirstShown) {
  static const std::vector<std::uint8_t> stored = EncodeJpeg(48, 32, Quarters);
  TPicture inPlace, copied;
  inPlace.LoadFromStored({stored, "jpg", "stored.jpg"});
  copied.LoadFromMemory(stored, "jpg", "copied.jpg");
  EXPECT_EQ(inPlace.Width(), 48);
  const TBitmap &a = inPlace.Graphic()->Bitmap(), &b = copied.Graphic()->Bitmap();
  for (int y = 0; y < 32; ++y) ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), 48 * 3), 0) << y;
}

TEST_F(PictureFiles, BrokenJpegsRaiseInsteadOfEndingTheProgram) {
  const std::vector<std::uint8_t> good = EncodeJpeg(48, 32, Quarters);
  // Cut inside the scan data: the header reads, the pixels do not.
  std::size_t scan = 0;
  // FF DA opens the scan. Inside the scan data an FF is followed by 00 or a restart marker, so
  // compressed pixels cannot be mistaken for it.
  for (std::size_t i = 0; i + 1 < good.size(); ++i) {
    if (good[i] == 0xFF && good[i + 1] == 0xDA) scan = i;
  }
  ASSERT_GT(scan, 0u);
  const std::string truncated = Write("truncated.jpg", Cut(good, scan + (good.size() - scan) / 2));
  TPicture picture;
  ASSERT_NO_THROW(picture.LoadFromFile(truncated));
  EXPECT_EQ(picture.Width(), 48);
  try {
    // The load is long over when this fails, so the graphic must have kept the file's name for the
    // message.
    picture.Graphic()->Bitmap();
    ADD_FAILURE() << "a truncated JPEG decoded";
  } catch (const EPictureError& e) {
    EXPECT_NE(std::string(e.what()).find(truncated), std::string::npos) << e.what();
  }
  // A failed decode must not be remembered as a finished, blank bitmap.
  EXPECT_THROW(picture.Graphic()->Bitmap(), EPictureError) << "and again on the next paint";

  // Bogus Huffman tables, in a header that is well formed: the size is read at load time, and
  // the tables only when the pixels are first wanted, which fails there.
  std::vector<std::uint8_t> tables = good;
  std::size_t dht = 0;
  // Begins after the two bytes that open a JPEG and stops at the first FF C4, the marker of a
  // Huffman table.
  for (std::size_t i = 2; i + 1 < tables.size() && !dht; ++i) {
    if (tables[i] == 0xFF && tables[i + 1] == 0xC4) dht = i;
  }
  ASSERT_GT(dht, 0u);
  // Marker, length and table number take five bytes; the 16 that follow count the codes of each
  // length. With FF in each they claim 16 x 255 = 4080 codes, where a table can hold 256. The
  // segment keeps its length, so the markers after it are still found.
  std::fill_n(tables.begin() + static_cast<std::ptrdiff_t>(dht + 5), 16, std::uint8_t{0xFF});
  const std::string bogus = Write("bogus_tables.jpg", tables);
  ASSERT_NO_THROW(picture.LoadFromFile(bogus));
  EXPECT_EQ(picture.Width(), 48);
  EXPECT_EQ(picture.Height(), 32);
  EXPECT_THROW(picture.Graphic()->Bitmap(), EPictureError);

  std::vector<std::uint8_t> garbage(500);
  std::mt19937 rng(7);
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(rng());
  const std::string noise = Write("noise.jpg", garbage);
  try {
    picture.LoadFromFile(noise);
    ADD_FAILURE() << "garbage loaded";
  } catch (const EPictureError& e) {
    EXPECT_NE(std::string(e.what()).find(noise), std::string::npos) << e.what();
  }
  // Twenty bytes end before the part of the header that holds the size, so this fails at the load
  // and not at the first paint.
  EXPECT_THROW(picture.LoadFromFile(Write("header_only.jpg", Cut(good, 20))), EPictureError);
  // The extension decides the reader; a sound bitmap under a JPEG name is not recognised by its
  // contents.
  EXPECT_THROW(picture.LoadFromMemory(test::SolidBmp(2, 2, 0), "jpg", "bitmap.jpg"), EPictureError);
}

// Every prefix of a JPEG either loads and decodes or raises; nothing ends the program.
TEST(JpegReader, SurvivesEveryTruncation) {
  const std::vector<std::uint8_t> good = EncodeJpeg(16, 16, Quarters);
  for (std::size_t n = 1; n < good.size(); n += 3) {
    TPicture picture;
    try {
      picture.LoadFromMemory({good.data(), n}, "jpg", "cut.jpg");
      // Loading reads just the header, so without this call most cuts would never reach the
      // decoder.
      picture.Graphic()->Bitmap();
    } catch (const EPictureError&) {
    }
  }
}

TEST(JpegReader, ThePayTablePictureDecodes) {
  const fs::path file = fs::path(VALMORO_SOURCE_DIR) / "resources" / "scoreboard.jpg";
  // The picture is optional: without it the test is reported as skipped and not as failed.
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  TPicture picture;
  picture.LoadFromFile(file.string());
  ASSERT_EQ(picture.Width(), 159);
  ASSERT_EQ(picture.Height(), 250);
  const TBitmap& b = picture.Graphic()->Bitmap();
  // The magenta strip on the left, the dark blue ground on the right.
  const std::uint32_t strip = b.Pixel(3, 3), ground = b.Pixel(150, 5);
  // Wide bounds on single channels, because JPEG does not give back exact colours. The shift binds
  // tighter than the mask, so this is the red byte.
  EXPECT_GT(strip >> 16 & 0xFF, 150u);
  EXPECT_LT(strip >> 8 & 0xFF, 100u);
  EXPECT_GT(strip & 0xFF, 120u);
  EXPECT_LT(ground >> 16 & 0xFF, 80u);
  EXPECT_GT(ground & 0xFF, ground >> 16 & 0xFF);

#ifdef VALMORO_PAYTABLE_SOURCE
  // Against the lossless picture it was encoded from: JPEG's error is small on average, and
  // large only along the sharp coloured edges that 4:2:0 chroma sampling softens.
  TPicture source;
  source.LoadFromFile(VALMORO_PAYTABLE_SOURCE);
  const TBitmap& s = source.Graphic()->Bitmap();
  ASSERT_EQ(s.Width(), b.Width());
  ASSERT_EQ(s.Height(), b.Height());
  std::vector<int> errors;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width() * 3; ++x) errors.push_back(std::abs(b.Row(y)[x] - s.Row(y)[x]));
  const double mean = std::accumulate(errors.begin(), errors.end(), 0.0) / errors.size();
  // Puts the value of the 99th percentile in its sorted place without sorting the rest. With 159 x
  // 250 x 3 = 119250 errors that is index 118057, so at most 1192 errors can be larger than the
  // one tested. The mean is taken before this, though the new order would not change it.
  std::nth_element(errors.begin(), errors.begin() + errors.size() * 99 / 100, errors.end());
  EXPECT_LT(mean, 6.0);
  EXPECT_LE(errors[errors.size() * 99 / 100], 40);
#endif
}

// --- PNG output ----------------------------------------------------------------------------------

TEST_F(PictureFiles, SavedPngHoldsTheRowsInValidChunks) {
  TBitmap b(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Red tells the column, green the row and blue is constant, so swapped channels or rows
      // would show in the file.
      b.Row(y)[x * 3] = static_cast<std::uint8_t>(x * 80);
      b.Row(y)[x * 3 + 1] = static_cast<std::uint8_t>(y * 200);
      b.Row(y)[x * 3 + 2] = 7;
    }
  }
  const std::string path = (dir_ / "shot.png").string();
  SavePng(b, path);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  // The signature, the IHDR chunk (4 length, 4 name, 13 data, 4 checksum) and the empty IEND chunk
  // are the least a file can hold; the data has to come on top.
  ASSERT_GT(f.size(), 8u + 25 + 12);
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  // IHDR: 3 x 2, 8-bit RGB.
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "IHDR");
  // PNG stores numbers with the highest byte first. The width fills bytes 16 to 19 and the height
  // 20 to 23, so small sizes sit in the last byte of each. Byte 24 is the bit depth and 25 the
  // colour type, where 2 means RGB.
  EXPECT_EQ(f[19], 3);
  EXPECT_EQ(f[23], 2);
  EXPECT_EQ(f[24], 8);
  EXPECT_EQ(f[25], 2);
  // The file ends with the fixed IEND chunk, whose CRC is well known.
  const std::vector<std::uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(f.end() - 12, f.end()), iend);
  // IDAT: zlib header, one stored block holding each row behind filter byte 0.
  const std::size_t idat = 8 + 25;
  EXPECT_EQ(std::string(f.begin() + idat + 4, f.begin() + idat + 8), "IDAT");
  // Skips the chunk's length and name to reach the zlib data. Two header bytes come first, then
  // the block's type byte, its length and the inverted length at two bytes each, which puts the
  // rows 7 bytes on.
  const std::size_t z = idat + 8;
  EXPECT_EQ(f[z], 0x78);
  EXPECT_EQ(f[z + 2], 1) << "final stored block";
  // Unlike the chunk's own numbers, this length has its low byte first. Two rows of 9 bytes, each
  // with its filter byte, make 20.
  const std::size_t len = f[z + 3] | f[z + 4] << 8;
  ASSERT_EQ(len, 2u * (1 + 9));
  const std::uint8_t* raw = f.data() + z + 7;
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(raw[y * 10], 0);
    // Rows lie 10 bytes apart, the filter byte and 9 of pixels. Filter 0 leaves them as they were,
    // so they must equal the bitmap's own.
    EXPECT_EQ(std::vector<std::uint8_t>(raw + y * 10 + 1, raw + y * 10 + 10),
              std::vector<std::uint8_t>(b.Row(y), b.Row(y) + 9));
  }
  // A folder that does not exist must be reported, not passed over as if the picture had been
  // saved.
  EXPECT_THROW(SavePng(b, (dir_ / "no_folder" / "x.png").string()), std::runtime_error);
}

}  // namespace
}  // namespace tk
