// settings.cpp — the player's settings, one small file each in the user's configuration folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "audio.h"

namespace tk::desktop::settings {
namespace fs = std::filesystem;

namespace {

// The longest setting read: anything longer is not one of ours.
constexpr std::streamsize kMost = 64;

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

}  // namespace

bool Read(const std::string& name, std::string& value) {
  const fs::path folder = Folder();
  if (folder.empty()) return false;
  std::ifstream in(folder / name, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<std::size_t>(kMost) + 1, '\0');
  in.read(text.data(), kMost + 1);
  const std::streamsize got = in.gcount();
  if (got > kMost) return false;
  text.resize(static_cast<std::size_t>(got));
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
  fs::path part = file;
  part += ".new";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << value << '\n';
    out.close();
    if (!out) {
      fs::remove(part, error);
      return;
    }
  }
  fs::rename(part, file, error);
  if (error) fs::remove(part, error);
}

}  // namespace tk::desktop::settings
