// Unit_Typer.h — the fruit machine itself: reels, credits, holds, rolls, autoplay and drawing.
//
// The engine knows nothing of windows.  It is handed twelve image controls to draw into and the
// toolkit's services for time, chance, the message pump and message boxes, and where to tell the
// moments that sound.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sounds.h"
#include "toolkit.h"

using TSymbol = std::uint8_t;

inline constexpr TSymbol symCherry = 0;
inline constexpr TSymbol symOrange = 1;
inline constexpr TSymbol symPlum = 2;
inline constexpr TSymbol symMelon = 3;
inline constexpr TSymbol symGrapes = 4;
inline constexpr TSymbol symBell = 5;
inline constexpr TSymbol symBar = 6;
inline constexpr TSymbol symJoker = 7;

inline constexpr int kSymbolCount = 8;
inline constexpr int kStops = 21;  // stops on a strip, numbered 1 to 21
inline constexpr int kReels = 3;   // reels, numbered 1 to 3 from the left
inline constexpr int kDigits = 5;  // credit digit cells, 0 is the ones digit

// What three of a kind pays, by symbol.
inline constexpr std::array<std::int32_t, kSymbolCount> kThreeOfAKindPays = {10,  20,  30,  50,
                                                                             100, 150, 500, 0};

// The symbols as a player who hears the screen is told them, by symbol code (UTF-8).
inline constexpr std::array<const char*, kSymbolCount> kSymbolNames = {
    "kirseb\u00e6r", "appelsin", "blomme", "melon", "vindruer", "klokke", "bar", "joker"};

// How long the animation waits, in milliseconds.
inline constexpr unsigned kRollPressMs = 150;
inline constexpr unsigned kStepMs = 5;
inline constexpr unsigned kAutoPlayPauseMs = 300;

// One reel.  Index 0 of Symbols is unused: stops count from 1.
struct TWheel {
  std::int32_t Position = 0;  // the stop under the pay line, 1 to 21
  std::array<TSymbol, kStops + 1> Symbols{};
  bool Held = false;
};

class TRullamo {
 public:
  // Every field starts zero, false or null; Init fills them.
  // Tells the moments of play that sound to `sounds`.
  TRullamo(tk::TServices& services, sounds::TCues& sounds) : Services(services), Sounds(sounds) {}
  TRullamo(const TRullamo&) = delete;
  TRullamo& operator=(const TRullamo&) = delete;

  // Loads the 31 pictures from `dataFolder` beside the executable and sets up the game.  On a
  // bad file it shows which one and returns false; the engine is then inert.
  bool Init(const std::string& dataFolder, const std::array<tk::TImage*, kReels>& wheelImages,
            const std::array<tk::TImage*, kReels>& holdButtons,
            const std::array<tk::TImage*, kDigits>& digitImages, tk::TImage* rollImage);

  TSymbol SymbolAt(std::uint8_t reel) const;
  std::int32_t HeldCount() const;
  std::int32_t Evaluate() const;

  void Roll();
  void ToggleHold(std::uint8_t reel);
  void AutoPlay();
  void AutoHold();
  void StopAutoPlay();

  // What the machine shows now, in words: the pay line, what the last roll paid, the credits,
  // and whether holds are open.  Said once a roll has come to rest.
  std::string Report() const;

  void DrawWheel(int reel, bool blurred);
  void DrawCredits();
  void SetRollButton(bool pressed);
  void Redraw();

  // How many AutoPlay loops are running right now (they nest).  The window may release the
  // engine only when this is 0.
  int AutoPlayDepth() const { return autoPlayDepth_; }

  bool AutoPlaying = false;
  std::array<tk::TImage*, kReels + 1> HoldButtons{};  // [1..3]
  std::array<tk::TImage*, kReels + 1> WheelImages{};  // [1..3]
  std::array<tk::TImage*, kDigits> DigitImages{};     // [0..4], 0 is the ones digit
  std::array<std::unique_ptr<tk::TImage>, kSymbolCount> WheelPictures;
  std::array<std::unique_ptr<tk::TImage>, kSymbolCount> BlurPictures;
  std::unique_ptr<tk::TImage> HoldOkPicture;
  std::unique_ptr<tk::TImage> HoldingPicture;
  std::unique_ptr<tk::TImage> NoHoldPicture;
  std::unique_ptr<tk::TImage> RollUpPicture;
  std::unique_ptr<tk::TImage> RollDownPicture;
  tk::TImage* RollImage = nullptr;
  std::array<std::unique_ptr<tk::TImage>, 10> NumberPictures;
  std::int32_t LastWin = 0;
  bool HoldAllowed = false;
  std::array<TWheel, kReels + 1> Wheels{};  // [1..3]
  std::int32_t Credits = 0;

 private:
  // Assigns a holder's picture to a control; skips what is not there and says whether it did.
  static bool Assign(tk::TImage* control, const std::unique_ptr<tk::TImage>& holder);
  // Assigns, then repaints the control at once.
  static void Show(tk::TImage* control, const std::unique_ptr<tk::TImage>& holder);
  // Gives a bound control its words for a player who hears the screen.
  static void Tell(tk::TImage* control, std::string text);

  tk::TServices& Services;
  sounds::TCues& Sounds;
  int autoPlayDepth_ = 0;
};

// The three reel strips as the machine is built, stop 1 first.
extern const std::array<std::array<TSymbol, kStops>, kReels> kStrips;
