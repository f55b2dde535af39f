// settings_test.cpp — the player's settings file against whatever may lie in its place: it is
// read at once or not at all, and written over only where a plain file can take its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "audio.h"

namespace tk {
namespace {
namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "valmoro-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "valmoro";
    fs::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root_, error);
  }

  fs::path Store() const { return folder_ / "sound"; }

  void Plain(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  void Socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockets_.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
  }

  // The read, on a thread of its own: one that waits on what it opened is let go by opening
  // the pipe's other end, and then fails the case rather than the whole run.
  std::pair<bool, std::string> ReadBounded() {
    auto reading = std::async(std::launch::async, [] {
      std::string value = "untouched";
      const bool read = desktop::settings::Read("sound", value);
      return std::make_pair(read, value);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits on what lies in the store's place";
      const int writer = open(Store().c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    return reading.get();
  }

  fs::path root_, folder_;
  std::vector<int> sockets_;
};

// Whatever lies where the store should be, none of it is a setting, and none of it is waited
// on: sound stays on, as for a damaged file.
TEST_F(Settings, NothingButAPlainFileIsReadAndNothingIsWaitedOn) {
  const fs::path beside = root_ / "elsewhere";
  const std::vector<std::pair<const char*, std::function<void()>>> odd = {
      {"a pipe", [&] { ASSERT_EQ(mkfifo(Store().c_str(), 0644), 0); }},
      {"a link to a pipe",
       [&] {
         ASSERT_EQ(mkfifo(beside.c_str(), 0644), 0);
         fs::create_symlink(beside, Store());
       }},
      {"a socket", [&] { Socket(Store()); }},
      {"a link to a socket",
       [&] {
         Socket(beside);
         fs::create_symlink(beside, Store());
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", Store()); }},
      {"a link to /dev/tty", [&] { fs::create_symlink("/dev/tty", Store()); }},
      {"a link to itself", [&] { fs::create_symlink(Store(), Store()); }},
      {"two links to each other",
       [&] {
         fs::create_symlink(beside, Store());
         fs::create_symlink(Store(), beside);
       }},
      {"a link to nothing", [&] { fs::create_symlink(beside, Store()); }},
      {"a folder",
       [&] {
         fs::create_directory(Store());
         Plain(Store() / "off", "off\n");
       }},
      {"a file of a gigabyte, sparse",
       [&] {
         Plain(Store(), "off\n");
         fs::resize_file(Store(), std::uintmax_t{1} << 30);
       }},
      {"a file just too long", [&] { Plain(Store(), "off" + std::string(62, '\n')); }},
  };
  for (const auto& [name, make] : odd) {
    SCOPED_TRACE(name);
    make();
    const auto [read, value] = ReadBounded();
    EXPECT_FALSE(read) << "read as \"" << value << "\"";
    EXPECT_EQ(value, "untouched");
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    std::error_code error;
    fs::remove_all(Store(), error);
    fs::remove_all(beside, error);
  }
}

// What a player or the game put there is read as it is, through a link too.
TEST_F(Settings, APlainFileIsReadThroughALinkAndUpToItsLastLineEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"off\n", "off"},
      {"on\r\n", "on"},
      {"off", "off"},
      {"", ""},
      {std::string(64, 'x'), std::string(64, 'x')},
  };
  for (const bool linked : {false, true}) {
    for (const auto& [content, expected] : cases) {
      SCOPED_TRACE((linked ? "linked: " : "") + content);
      std::error_code error;
      fs::remove(Store(), error);
      if (linked) {
        Plain(root_ / "kept", content);
        fs::create_symlink(root_ / "kept", Store());
      } else {
        Plain(Store(), content);
      }
      const auto [read, value] = ReadBounded();
      EXPECT_TRUE(read);
      EXPECT_EQ(value, expected);
    }
  }
}

TEST_F(Settings, AFileThatCannotBeReadIsNoSetting) {
  // Root reads any file whatever its mode: there the case shows nothing, and the folder and
  // the damaged contents above stand for it.
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  Plain(Store(), "off\n");
  fs::permissions(Store(), fs::perms::none);
  const auto [read, value] = ReadBounded();
  EXPECT_FALSE(read);
}

// L's write replaces whatever entry lies there by a plain file, without opening it (a pipe
// would wait for a reader, a link would write into another file); where no plain file can
// take its place, everything stays as it was.  No half-written file is ever left beside it.
TEST_F(Settings, AWriteReplacesTheEntryItselfOrLeavesItAlone) {
  const fs::path beside = root_ / "elsewhere";
  struct TCase {
    const char* name;
    std::function<void()> make;
    bool replaced;
  };
  const std::vector<TCase> cases = {
      {"nothing", [] {}, true},
      {"a plain file", [&] { Plain(Store(), "on\n"); }, true},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(Store().c_str(), 0644), 0); }, true},
      {"a socket", [&] { Socket(Store()); }, true},
      {"a link to a pipe",
       [&] {
         ASSERT_EQ(mkfifo(beside.c_str(), 0644), 0);
         fs::create_symlink(beside, Store());
       },
       true},
      {"a link to another file",
       [&] {
         Plain(beside, "kept\n");
         fs::create_symlink(beside, Store());
       },
       true},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", Store()); }, true},
      {"a link to itself", [&] { fs::create_symlink(Store(), Store()); }, true},
      {"a folder",
       [&] {
         fs::create_directory(Store());
         Plain(Store() / "inside", "inside\n");
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto writing = std::async(std::launch::async, [] { desktop::settings::Write("sound", "off"); });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the write waits on what lies in the store's place";
      const int reader = open(Store().c_str(), O_RDONLY | O_NONBLOCK);
      if (reader >= 0) close(reader);
    }
    writing.get();
    const auto [read, value] = ReadBounded();
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Store())));
      EXPECT_TRUE(read);
      EXPECT_EQ(value, "off");
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(Store())));
      EXPECT_TRUE(fs::exists(Store() / "inside"));
      EXPECT_FALSE(read);
    }
    if (fs::exists(fs::symlink_status(beside)) && !fs::is_fifo(beside)) {
      std::ifstream in(beside);
      std::string kept;
      std::getline(in, kept);
      EXPECT_EQ(kept, "kept") << "the link's file was written through";
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"sound"}) << "files left beside the store";
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    std::error_code error;
    fs::remove_all(Store(), error);
    fs::remove_all(beside, error);
  }
}

// A folder that cannot take the store: the write keeps nothing, and says nothing.
TEST_F(Settings, AWriteWhereNothingCanBeKeptKeepsNothing) {
  fs::remove_all(folder_);
  Plain(folder_, "a file where the folder should be\n");
  desktop::settings::Write("sound", "off");
  std::ifstream in(folder_);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "a file where the folder should be");
  const auto [read, value] = ReadBounded();
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace tk
