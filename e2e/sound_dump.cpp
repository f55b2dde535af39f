// sound_dump.cpp — writes each of the game's sounds, as the game makes them, for the end-to-end
// tests to find in what a sound server really played.
//
//   sound_dump RATE FOLDER    one file of 32-bit float mono samples per sound: press.f32,
//                             stop1.f32 to stop3.f32, win2.f32 to win500.f32, hold1.f32...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sounds.h"
#include "synthesis.h"

namespace {

bool Write(const std::string& path, const std::vector<float>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sound_dump RATE FOLDER\n");
    return 2;
  }
  const int rate = std::atoi(argv[1]);
  const std::string folder = std::string(argv[2]) + "/";
  if (rate <= 0) {
    std::fprintf(stderr, "sound_dump: no such rate: %s\n", argv[1]);
    return 2;
  }
  for (int clip = 0; clip < sounds::kClipCount; ++clip) {
    const char* name = sounds::kClips[clip].name;
    if (!Write(folder + name + ".f32", sounds::Synthesise(clip, rate))) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
