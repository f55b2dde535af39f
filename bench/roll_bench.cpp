// roll_bench.cpp — plays real rolls in the real window and sets their wall time against their
// waits.
//
// The animation's length is meant to be the sum of its waits: 150 ms for the pressed button and
// 5 ms per reel step.  Whatever a roll takes beyond that is the cost of the waits oversleeping
// and of drawing each step.  This program starts the machine as the game does, on a real
// window, and wraps the engine's services so that every wait it asks for is written down with
// the times it really began and ended.
//
// It then takes one step's drawing apart, and replays the rolls with the waits paced from the
// previous wait's deadline instead of from "now", to show what that would change.
//
//   roll_bench [--sound] [ROLLS]   (default 20, after one roll to warm up)
//
// --sound: the rolls sound as the game's do, on the default sound device (make bench gives it a
// sound server of its own playing into nothing); without it they are silent.
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Unit_Scoreboard.h"
#include "desktop.h"
#include "main.h"
#include "resources.h"
#include "sounds.h"
#include "toolkit.h"
#include "window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Hands everything on to the application; notes each wait.
class TTimedServices : public tk::TServices {
 public:
  struct TWait {
    unsigned ms;
    Clock::time_point begin, end;
  };

  explicit TTimedServices(tk::TServices& inner) : inner_(inner) {}

  void Sleep(unsigned ms) override {
    const Clock::time_point begin = Clock::now();
    if (Paced) {
      SleepPaced(ms);
    } else {
      inner_.Sleep(ms);
    }
    Waits.push_back({ms, begin, Clock::now()});
  }
  void Randomize() override { inner_.Randomize(); }
  int Random(int n) override { return inner_.Random(n); }
  void ProcessMessages() override { inner_.ProcessMessages(); }
  void ShowMessage(const std::string& text) override {
    // A message box would stall the run: the data folder or a picture is broken.
    std::fprintf(stderr, "roll_bench: the game says: %s\n", text.c_str());
    failed = true;
  }
  std::string ExeFolder() override { return inner_.ExeFolder(); }
  void PlayClip(int clip, float level, float pitch) override {
    if (Sound) inner_.PlayClip(clip, level, pitch);
  }
  void LoopClip(int clip, float level) override {
    if (Sound) inner_.LoopClip(clip, level);
  }
  bool SoundOn() override { return Sound && inner_.SoundOn(); }

  std::vector<TWait> Waits;
  bool Sound = false;
  bool failed = false;
  // A wait that follows the previous one closely (the drawing of one step in between) ends
  // `ms` after the previous deadline, so that drawing and wake-up latency are absorbed; after a
  // longer gap (a pause between rolls, or a step that took unusually long) it counts from now,
  // so that nothing is ever made up in a burst.
  bool Paced = false;
  static constexpr long long kChainNs = 2000000;

 private:
  void SleepPaced(unsigned ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
    const long long waitNs = ms * 1000000LL;
    const bool chained = deadline_ != 0 && nowNs - deadline_ <= kChainNs;
    deadline_ = (chained ? deadline_ : nowNs) + waitNs;
    const timespec at{static_cast<time_t>(deadline_ / 1000000000LL),
                      static_cast<long>(deadline_ % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }

  long long deadline_ = 0;
  tk::TServices& inner_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Lets the window manager frame and focus the window, and the window paint what that asks for.
void Settle(tk::TApplication& application, double ms) {
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(long(ms * 1000));
  while (Clock::now() < until) {
    application.ProcessMessages();
    application.Sleep(10);
  }
}

struct TRollFigures {
  std::vector<double> ratios, walls, sums, overshoots, steps, repaints;
};

// Plays `rolls` rolls after one to warm up, with every reel spinning, and prints each.
TRollFigures PlayRolls(tk::TApplication& application, TTimedServices& services, int rolls) {
  TRollFigures f;
  for (int r = 0; r <= rolls; ++r) {
    for (int i = 1; i <= kReels; ++i) Game->Wheels[i].Held = false;
    services.Waits.clear();
    const Clock::time_point begin = Clock::now();
    Game->Roll();
    const Clock::time_point end = Clock::now();
    // The window's ordinary paint of what the roll invalidated, once messages are handled.
    application.ProcessMessages();
    const Clock::time_point painted = Clock::now();
    if (r == 0) continue;  // the first roll pays for cold caches and first-time paths

    const auto& waits = services.Waits;
    double sum = 0;
    int stepWaits = 0;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      sum += waits[i].ms;
      if (waits[i].ms != kStepMs) continue;
      ++stepWaits;
      f.overshoots.push_back(Ms(waits[i].end - waits[i].begin) - waits[i].ms);
      // From the end of one step's wait to the start of the next: drawing that step.
      if (i + 1 < waits.size() && waits[i + 1].ms == kStepMs) {
        f.steps.push_back(Ms(waits[i + 1].begin - waits[i].end));
      }
    }
    const double wall = Ms(end - begin);
    f.ratios.push_back(wall / sum);
    f.walls.push_back(wall);
    f.sums.push_back(sum);
    f.repaints.push_back(Ms(painted - end));
    std::printf("roll %2d: %3d steps, waits %6.1f ms, wall %7.2f ms, ratio %.4f\n", r, stepWaits,
                sum, wall, wall / sum);
  }
  return f;
}

// Median time of one call of `what`, in microseconds.
template <class F>
double MedianUs(int times, F what) {
  std::vector<double> t;
  for (int i = 0; i < times; ++i) {
    const Clock::time_point begin = Clock::now();
    what();
    t.push_back(Ms(Clock::now() - begin) * 1000);
  }
  return Median(t);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool sound = argc > 1 && std::string(argv[1]) == "--sound";
  if (sound) ++first;
  const int rolls = argc > first ? std::atoi(argv[first]) : 20;
  if (rolls < 1 || argc > first + 1) {
    std::fprintf(stderr, "usage: roll_bench [--sound] [ROLLS]\n");
    return 2;
  }

  // The start as the program entry makes it, each stage timed from inside.
  const Clock::time_point t0 = Clock::now();
  tk::TApplication application;
  tk::Application = &application;
  try {
    application.Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "roll_bench: %s\n", e.what());
    return 1;
  }
  application.Title = kProductName;
  application.SetSounds(sounds::Bank());
  TTimedServices services(application);
  services.Sound = sound;
  GameServices = &services;
  const Clock::time_point t1 = Clock::now();
  application.CreateForm(Form_Rullamo);
  if (services.failed || !Game) return 1;
  const Clock::time_point t2 = Clock::now();
  application.CreateForm(Form_Scoreboard);
  const Clock::time_point t3 = Clock::now();
  Form_Rullamo->Show();
  const Clock::time_point t4 = Clock::now();
  application.ProcessMessages();
  const Clock::time_point t5 = Clock::now();
  std::printf(
      "start-up inside the process: video %.1f ms, main form with the engine's pictures %.1f "
      "ms, pay-table form %.1f ms, showing (window made, mapped, framed, first drawn) %.1f ms, "
      "first messages %.1f ms\n",
      Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), Ms(t4 - t3), Ms(t5 - t4));
  Settle(application, 300);
  // Enough credits for every roll whatever they pay; no reel is ever held, so all three spin.
  Game->Credits = 20 * (rolls + 1);

  const TRollFigures f = PlayRolls(application, services, rolls);
  const auto [lo, hi] = std::minmax_element(f.ratios.begin(), f.ratios.end());
  std::printf("5 ms wait, real length beyond 5 ms: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              Median(f.overshoots), Quantile(f.overshoots, 0.95),
              *std::max_element(f.overshoots.begin(), f.overshoots.end()));
  std::printf("drawing one step: median %.3f ms, p95 %.3f ms, max %.3f ms\n", Median(f.steps),
              Quantile(f.steps, 0.95), *std::max_element(f.steps.begin(), f.steps.end()));
  std::printf("the window's paint of what a roll invalidated, after it: median %.2f ms\n",
              Median(f.repaints));

  // Where a step's drawing goes: the whole step, the control's immediate repaint (compose and
  // push), and the push to the screen alone.
  tk::TImage* reel = Game->WheelImages[1];
  auto& sdl = static_cast<tk::desktop::TSdlWindow&>(*Form_Rullamo->Platform().window);
  SDL_Window* window = sdl.Window();
  const tk::TRect& b = reel->BoundsRect();
  const int scale = sdl.Scale();  // the window shows each pixel as a block
  const SDL_Rect rect{b.Left * scale, b.Top * scale, b.Width * scale, b.Height * scale};
  const int times = 1000;
  const double stepUs = MedianUs(times, [] { Game->DrawWheel(1, true); });
  application.ProcessMessages();
  const double refreshUs = MedianUs(times, [reel] { reel->Refresh(); });
  const double pushUs = MedianUs(times, [window, &rect] {
    if (SDL_UpdateWindowSurfaceRects(window, &rect, 1) != 0) {
      std::fprintf(stderr, "roll_bench: SDL_UpdateWindowSurfaceRects: %s\n", SDL_GetError());
    }
  });
  // As in a roll: the repaint comes right after a wait, when the X server has gone idle too.
  std::vector<double> afterWait;
  for (int i = 0; i < 300; ++i) {
    application.Sleep(kStepMs);
    const Clock::time_point begin = Clock::now();
    reel->Refresh();
    afterWait.push_back(Ms(Clock::now() - begin) * 1000);
  }
  std::printf(
      "one step, back to back (median of %d): DrawWheel %.0f us, its repaint %.0f us, of which "
      "the push to the X server %.0f us; the repaint right after a 5 ms wait: %.0f us\n",
      times, stepUs, refreshUs, pushUs, Median(afterWait));

  std::printf("-- the same rolls with each wait paced from the previous wait's deadline\n");
  services.Paced = true;
  const TRollFigures paced = PlayRolls(application, services, rolls);
  services.Paced = false;

  // One line for bench/run.sh.
  std::printf(
      "ROLL scale=%d sound=%d rolls=%d ratio_median=%.4f ratio_min=%.4f ratio_max=%.4f "
      "wall_median_ms=%.1f "
      "waits_median_ms=%.1f overshoot_us=%.0f step_draw_us=%.0f step_repaint_us=%.0f "
      "step_push_us=%.0f repaint_after_wait_us=%.0f after_roll_paint_ms=%.2f "
      "paced_ratio_median=%.4f\n",
      scale, sound ? 1 : 0, rolls, Median(f.ratios), *lo, *hi, Median(f.walls), Median(f.sums),
      Median(f.overshoots) * 1000, Median(f.steps) * 1000, refreshUs, pushUs, Median(afterWait),
      Median(f.repaints), Median(paced.ratios));

  Form_Rullamo->Close();
  GameServices = nullptr;
  return 0;
}
