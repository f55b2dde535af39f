// settings.cpp — the player's settings, one small file each in the user's configuration folder.
// (Before windows.h: its key names are macros, the toolkit's are constants.)
#include "audio.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tk::desktop::settings {
namespace fs = std::filesystem;

namespace {

// The longest setting read: anything longer is not one of ours.
constexpr std::size_t kMost = 64;

// Empty where the desktop names no such folder.
fs::path Folder() {
#ifdef _WIN32
  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (!appData || !*appData) return {};
  return fs::path(appData) / L"Valmoro";
#else
  // The XDG base directories: a relative $XDG_CONFIG_HOME is invalid and is ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "valmoro";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  return fs::path(home) / ".config" / "valmoro";
#endif
}

// The start reads the store before the machine shows: whatever the player's folder holds in
// its place (a pipe nobody writes to, a device, a socket, a link to one of them) must never
// hold the game up.  Only a plain file is opened, without waiting, and only its first bytes
// are read; anything else is no setting.
#ifdef _WIN32

class THandle {
 public:
  explicit THandle(HANDLE h) : h_(h) {}
  ~THandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() { h_ = INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

bool ReadPlain(const fs::path& file, std::string& text) {
  // A folder or a name the system does not know is not opened at all.
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  const THandle in(CreateFileW(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) return false;
  // A named pipe, a console or another device answers only when it wants to: a file on a
  // disk is the only kind read.
  if (GetFileType(in.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  text.assign(kMost + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    DWORD n = 0;
    if (!ReadFile(in.get(), text.data() + got, static_cast<DWORD>(text.size() - got), &n,
                  nullptr)) {
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  return true;
}

// A new file of the given name, made here and nowhere else: an existing entry of that name
// (whatever it is) is never opened.
bool WriteNew(const fs::path& file, const std::string& data) {
  THandle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return false;
  DWORD n = 0;
  const bool written =
      WriteFile(out.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
      n == data.size();
  const bool closed = CloseHandle(out.get()) != 0;
  out.release();
  return written && closed;
}

bool Replace(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool ReadPlain(const fs::path& file, std::string& text) {
  // A link is followed (a player may keep the file elsewhere), but what it names is looked at
  // before it is opened: a device is never opened, whatever opening it would do.
  struct stat seen {};
  if (stat(file.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  // And once more as opened, without waiting: the entry may have changed in between.
  const TDescriptor in(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return false;
  if (fstat(in.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  text.assign(kMost + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(in.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

bool WriteNew(const fs::path& file, const std::string& data) {
  // O_EXCL: an entry already there (a pipe, a link) is never opened, and the call fails.
  TDescriptor out(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(out.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return close(out.release()) == 0;
}

bool Replace(const fs::path& from, const fs::path& to) {
  // The entry itself is replaced, whatever it is: a pipe, a socket or a link is never written
  // through.  A folder in its place stays, and so does its content.
  return rename(from.c_str(), to.c_str()) == 0;
}

#endif

// The name the new content is written under before it replaces the store: one of this
// process's own, so that a stale one left by another cannot be in the way.
fs::path PartName(const fs::path& file) {
  fs::path part = file;
#ifdef _WIN32
  part += L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
#else
  part += "." + std::to_string(getpid()) + ".new";
#endif
  return part;
}

}  // namespace

bool Read(const std::string& name, std::string& value) {
  const fs::path folder = Folder();
  if (folder.empty()) return false;
  std::string text;
  if (!ReadPlain(folder / name, text) || text.size() > kMost) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  value = text;
  return true;
}

void Write(const std::string& name, const std::string& value) {
  const fs::path folder = Folder();
  if (folder.empty()) return;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return;
  // Written whole beside it and renamed over it, so that a store is never left half written.
  const fs::path file = folder / name;
  const fs::path part = PartName(file);
  fs::remove(part, error);  // this process's own, left by a write that failed half way
  if (!WriteNew(part, value + "\n") || !Replace(part, file)) fs::remove(part, error);
}

}  // namespace tk::desktop::settings
