// sound_dump.cpp — writes each of the game's sounds, as the game makes them, for the end-to-end
// tests to find in what a sound server really played.
//
//   sound_dump RATE FOLDER    one file of 32-bit float mono samples per sound: press.f32,
//                             stop1.f32 to stop3.f32, win2.f32 to win500.f32, hold1.f32...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound.h"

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
  using tk::TSound;
  struct {
    const char* name;
    TSound sound;
    int value;
  } const sounds[] = {
      {"press", TSound::sndPress, 0},      {"rattle", TSound::sndSpin, 3},
      {"stop1", TSound::sndStop, 1},       {"stop2", TSound::sndStop, 2},
      {"stop3", TSound::sndStop, 3},       {"hold1", TSound::sndHold, 1},
      {"hold2", TSound::sndHold, 2},       {"hold3", TSound::sndHold, 3},
      {"release1", TSound::sndRelease, 1}, {"release2", TSound::sndRelease, 2},
      {"release3", TSound::sndRelease, 3}, {"autoon", TSound::sndAutoOn, 0},
      {"autooff", TSound::sndAutoOff, 0},
  };
  for (const auto& s : sounds) {
    if (!Write(folder + s.name + ".f32", tk::sound::Synthesise(s.sound, s.value, rate))) {
      std::perror(s.name);
      return 1;
    }
  }
  for (int points : {2, 6, 10, 20, 30, 50, 100, 150, 500}) {
    const std::string name = "win" + std::to_string(points);
    if (!Write(folder + name + ".f32", tk::sound::Synthesise(TSound::sndWin, points, rate))) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
