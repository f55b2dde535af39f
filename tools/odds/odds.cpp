// odds.cpp — the chain of rolls, built by asking a real machine what each roll does.
#include "odds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Unit_Typer.h"
#include "toolkit.h"

namespace odds {
namespace {

// A position of the machine: the three stops, 0-based, as one index ((s1 * 21) + s2) * 21 + s3.
constexpr int kPositions = kStops * kStops * kStops;
constexpr std::array<int, kReels> kStride = {kStops * kStops, kStops, 1};

int StopOf(int index, int reel) {
  return index / kStride[reel] % kStops;
}  // reel 0-based

// Chance as the machine's random source gives it: each draw is scripted.
class ScriptedServices : public tk::TServices {
 public:
  void Sleep(unsigned) override {}
  void Randomize() override {}
  int Random(int n) override {
    asked.push_back(n);
    if (next.empty()) throw std::logic_error("the machine drew a number nobody scripted");
    const int value = next.front();
    next.pop_front();
    if (value < 0 || value >= n) throw std::logic_error("a scripted draw out of range");
    return value;
  }
  void ProcessMessages() override {}
  void ShowMessage(const std::string&) override {}
  std::string ExeFolder() override { return {}; }

  std::deque<int> next;
  std::vector<int> asked;
};

// A machine with its strips and no window: it draws nothing, but rolls, pays and holds by its
// own rules.
class Probe {
 public:
  Probe() {
    for (int i = 1; i <= kReels; ++i) {
      for (int stop = 1; stop <= kStops; ++stop) {
        machine.Wheels[i].Symbols[stop] = kStrips[i - 1][stop - 1];
      }
    }
  }

  void Place(int index) {
    for (int i = 1; i <= kReels; ++i) {
      machine.Wheels[i].Position = StopOf(index, i - 1) + 1;
      machine.Wheels[i].Held = false;
    }
  }

  int Index() const {
    int index = 0;
    for (int i = 1; i <= kReels; ++i) index += (machine.Wheels[i].Position - 1) * kStride[i - 1];
    return index;
  }

  // One roll with these draws for the step counts; holds as set beforehand.
  void Roll(const std::array<int, kReels>& draws) {
    services.next.assign(draws.begin(), draws.end());
    services.asked.clear();
    machine.Credits = 1;
    machine.Roll();
    if (!services.next.empty()) throw std::logic_error("a roll drew fewer numbers than reels");
  }

  ScriptedServices services;
  sounds::TCues silent;  // counted, not heard
  TRullamo machine{services, silent};
};

// Everything the chain needs to know about a roll, read off the machine once.
struct TRules {
  std::array<int, kReels> outcomes{};                  // values of each reel's draw
  std::array<std::array<int, kStops>, kReels> ways{};  // draws that move a reel on by d stops
  std::vector<int> pay;                                // points the position pays
  std::vector<bool> openAfterFree;                     // holds open after landing here, no hold
  std::vector<bool> openAfterHeld;                     // the same after a roll with holds
  std::vector<int> autoHolds;                          // autoplay's holds here: bit i is reel i+1
};

int PayIndex(int points) {
  const auto* at = std::find(kPayouts.begin(), kPayouts.end(), points);
  if (at == kPayouts.end()) throw std::logic_error("a payout not in the table");
  return static_cast<int>(at - kPayouts.begin());
}

TRules ReadRules() {
  TRules rules;
  Probe probe;
  TRullamo& m = probe.machine;

  // How many values each reel's draw has: the machine asks for them.
  probe.Place(0);
  probe.Roll({0, 0, 0});
  if (probe.services.asked.size() != kReels) throw std::logic_error("one draw per reel expected");
  std::copy(probe.services.asked.begin(), probe.services.asked.end(), rules.outcomes.begin());

  // How far each draw moves each reel; the same from every stop, or the chain below is wrong.
  const int widest = *std::max_element(rules.outcomes.begin(), rules.outcomes.end());
  std::array<std::vector<int>, kReels> moves;
  for (std::vector<int>& move : moves) move.assign(widest, -1);
  for (int start = 0; start < kStops; ++start) {
    for (int r = 0; r < widest; ++r) {
      std::array<int, kReels> draws{};
      for (int i = 0; i < kReels; ++i) draws[i] = std::min(r, rules.outcomes[i] - 1);
      probe.Place(start * (kStride[0] + kStride[1] + kStride[2]));
      probe.Roll(draws);
      for (int i = 0; i < kReels; ++i) {
        const int moved = (m.Wheels[i + 1].Position - 1 - start + kStops) % kStops;
        int& seen = moves[i][draws[i]];
        if (seen >= 0 && seen != moved) throw std::logic_error("a reel moves by where it stands");
        seen = moved;
      }
    }
  }
  for (int i = 0; i < kReels; ++i) {
    for (int r = 0; r < rules.outcomes[i]; ++r) ++rules.ways[i][moves[i][r]];
  }

  // A held reel stays where it is.
  for (int i = 1; i <= kReels; ++i) {
    probe.Place(0);
    m.Wheels[i].Held = true;
    probe.Roll({0, 0, 0});
    if (m.Wheels[i].Position != 1) throw std::logic_error("a held reel moved");
  }

  // What each position pays, and whether holds are open after a roll that lands on it, with
  // and without holds.  Reel 1 is the held one: it stands where the roll ends.
  rules.pay.resize(kPositions);
  rules.openAfterFree.resize(kPositions);
  rules.openAfterHeld.resize(kPositions);
  rules.autoHolds.resize(kPositions);
  for (int q = 0; q < kPositions; ++q) {
    probe.Place(q);
    rules.pay[q] = m.Evaluate();
    PayIndex(rules.pay[q]);

    for (bool held : {false, true}) {
      int start = 0;
      for (int i = 0; i < kReels; ++i) {
        const int moved = held && i == 0 ? 0 : moves[i][0];
        start += (StopOf(q, i) - moved + kStops) % kStops * kStride[i];
      }
      probe.Place(start);
      m.Wheels[1].Held = held;
      probe.Roll({0, 0, 0});
      if (probe.Index() != q || m.LastWin != rules.pay[q]) {
        throw std::logic_error("a roll did not land where it was aimed");
      }
      (held ? rules.openAfterHeld : rules.openAfterFree)[q] = m.HoldAllowed;
    }

    // Autoplay chooses after a roll, when no reel is held any more.
    probe.Place(q);
    m.HoldAllowed = true;
    m.AutoHold();
    int holds = 0;
    for (int i = 0; i < kReels; ++i) holds |= m.Wheels[i + 1].Held ? 1 << i : 0;
    rules.autoHolds[q] = holds;
  }
  return rules;
}

const TRules& Rules() {
  static const TRules rules = ReadRules();
  return rules;
}

// The chance of standing somewhere, split by whether holds are open.
struct TState {
  std::vector<long double> closed = std::vector<long double>(kPositions, 0.0L);
  std::vector<long double> open = std::vector<long double>(kPositions, 0.0L);
};

struct TStep {
  TState next;
  std::array<long double, kPayouts.size()> pay{};
  long double held = 0;  // chance that the roll was made with holds
};

class TChain {
 public:
  TChain(const TRules& rules, bool autoHolds) : rules_(rules), autoHolds_(autoHolds) {}

  int HoldsAt(int p) const { return autoHolds_ ? rules_.autoHolds[p] : 0; }

  // One roll from `from`: whoever is at an open position with holds to choose holds them.
  TStep Roll(const TState& from) const {
    TStep step;
    std::array<std::vector<long double>, 1 << kReels> spinning;
    for (auto& s : spinning) s.assign(kPositions, 0.0L);
    for (int p = 0; p < kPositions; ++p) {
      spinning[0][p] += from.closed[p];
      spinning[from.open[p] != 0 ? HoldsAt(p) : 0][p] += from.open[p];
    }
    for (int holds = 0; holds < (1 << kReels); ++holds) {
      std::vector<long double>& mass = spinning[holds];
      if (holds != 0 && std::all_of(mass.begin(), mass.end(), [](long double x) { return x == 0; }))
        continue;
      for (int i = 0; i < kReels; ++i) {
        if ((holds & (1 << i)) == 0) Spin(mass, i);
      }
      const std::vector<bool>& opens = holds ? rules_.openAfterHeld : rules_.openAfterFree;
      for (int q = 0; q < kPositions; ++q) {
        (opens[q] ? step.next.open : step.next.closed)[q] += mass[q];
        step.pay[PayIndex(rules_.pay[q])] += mass[q];
        if (holds) step.held += mass[q];
      }
    }
    return step;
  }

 private:
  // Moves the chance along one reel as a roll moves that reel.
  void Spin(std::vector<long double>& mass, int reel) const {
    const std::array<int, kStops>& ways = rules_.ways[reel];
    const long double outcomes = rules_.outcomes[reel];
    const int stride = kStride[reel];
    std::vector<long double> out(kPositions, 0.0L);
    for (int p = 0; p < kPositions; ++p) {
      if (mass[p] == 0) continue;
      const int stop = StopOf(p, reel);
      const int base = p - stop * stride;
      for (int d = 0; d < kStops; ++d) {
        if (ways[d]) out[base + (stop + d) % kStops * stride] += mass[p] * ways[d] / outcomes;
      }
    }
    mass.swap(out);
  }

  const TRules& rules_;
  bool autoHolds_;
};

long double Distance(const TState& a, const TState& b) {
  long double sum = 0;
  for (int p = 0; p < kPositions; ++p) {
    sum += std::fabs(a.closed[p] - b.closed[p]) + std::fabs(a.open[p] - b.open[p]);
  }
  return sum;
}

}  // namespace

TPlainOdds PlainOdds() {
  const TRules& rules = Rules();
  // Each reel moves on by a number of stops that does not depend on where it stands, so every
  // stop is reached from exactly as many draws as the reel has: the chain keeps the even spread
  // over all positions, and as every step can be drawn it is the only spread it keeps.
  for (int i = 0; i < kReels; ++i) {
    for (int ways : rules.ways[i]) {
      if (ways == 0) throw std::logic_error("a reel can miss a stop: the spread is not even");
    }
  }
  TPlainOdds odds;
  odds.Return.den = odds.HoldsOpen.den = kPositions;
  for (TFraction& f : odds.Pay) f.den = kPositions;
  for (int q = 0; q < kPositions; ++q) {
    odds.Return.num += rules.pay[q];
    odds.HoldsOpen.num += rules.openAfterFree[q] ? 1 : 0;
    ++odds.Pay[PayIndex(rules.pay[q])].num;
  }
  return odds;
}

TAutoOdds ChainOdds(bool autoHolds) {
  const TRules& rules = Rules();
  const TChain chain(rules, autoHolds);

  // From the start of a game: stops at random, holds closed.
  TState state;
  std::fill(state.closed.begin(), state.closed.end(), 1.0L / kPositions);
  TAutoOdds odds;
  const long double eps = std::numeric_limits<long double>::epsilon();
  for (;;) {
    TState next = chain.Roll(state).next;
    const long double moved = Distance(state, next);
    state.closed.swap(next.closed);
    state.open.swap(next.open);
    if (moved < 64 * eps) break;
    if (++odds.Iterations > 10000) throw std::runtime_error("the chain did not settle");
  }
  long double total = 0;
  for (int p = 0; p < kPositions; ++p) total += state.closed[p] + state.open[p];
  for (int p = 0; p < kPositions; ++p) {
    state.closed[p] /= total;
    state.open[p] /= total;
  }

  const TStep step = chain.Roll(state);
  for (std::size_t k = 0; k < kPayouts.size(); ++k) {
    odds.Pay[k] = step.pay[k];
    odds.Return += kPayouts[k] * step.pay[k];
  }
  for (int p = 0; p < kPositions; ++p) odds.HoldsOpen += state.open[p];
  odds.HoldsUsed = step.held;

  // How far the settled spread can be from the true one.  Two rolls always include one with
  // no holds, and such a roll lands every reel anywhere with at least `anywhere` of its chance;
  // after it, the next roll is again one without holds with chance `free`.  So two rolls from
  // any two starts share at least c = anywhere^2 * free of their outcome, and the distance to
  // the steady state is at most (distance moved in two rolls) / c.  The rounding allowance
  // covers the sums of a roll and of the distance.
  long double anywhere = 1;
  for (int i = 0; i < kReels; ++i) {
    const int fewest = *std::min_element(rules.ways[i].begin(), rules.ways[i].end());
    anywhere *= static_cast<long double>(kStops) * fewest / rules.outcomes[i];
  }
  int free = 0;
  for (int q = 0; q < kPositions; ++q) {
    if (autoHolds && rules.openAfterHeld[q]) {
      throw std::logic_error("holds can open after a roll with holds: the bound does not hold");
    }
    free += !rules.openAfterFree[q] || chain.HoldsAt(q) == 0 ? 1 : 0;
  }
  const long double c = anywhere * anywhere * free / kPositions;
  const long double moved = Distance(state, chain.Roll(step.next).next);
  const long double distance = (moved + (2.0L * kPositions + 256) * eps) / c;
  // Shares and chances are means of something between 0 and 1, the return of something
  // between the smallest and the largest payout.
  odds.ChanceBound = distance / 2;
  odds.Bound = distance / 2 * (kPayouts.back() - kPayouts.front());
  return odds;
}

TAutoOdds AutoPlayOdds() {
  return ChainOdds(true);
}

}  // namespace odds
