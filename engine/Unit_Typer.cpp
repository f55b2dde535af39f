// Unit_Typer.cpp — the fruit machine's rules, its animation and its drawing.
#include "Unit_Typer.h"

#include <cctype>
#include <exception>

// All three strips share one pattern; reel 1 has a melon at stop 1, reel 2 the machine's only
// joker at stop 21 and reel 3 a second bar at stop 20.
const std::array<std::array<TSymbol, kStops>, kReels> kStrips = {{
    {symMelon,  symOrange, symPlum,  symMelon,  symGrapes, symBell,   symBar,
     symCherry, symOrange, symPlum,  symMelon,  symGrapes, symBell,   symCherry,
     symOrange, symPlum,   symMelon, symGrapes, symCherry, symOrange, symPlum},
    {symCherry, symOrange, symPlum,  symMelon,  symGrapes, symBell,   symBar,
     symCherry, symOrange, symPlum,  symMelon,  symGrapes, symBell,   symCherry,
     symOrange, symPlum,   symMelon, symGrapes, symCherry, symOrange, symJoker},
    {symCherry, symOrange, symPlum,  symMelon,  symGrapes, symBell, symBar,
     symCherry, symOrange, symPlum,  symMelon,  symGrapes, symBell, symCherry,
     symOrange, symPlum,   symMelon, symGrapes, symCherry, symBar,  symPlum},
}};

bool TRullamo::Init(const std::string& dataFolder,
                    const std::array<tk::TImage*, kReels>& wheelImages,
                    const std::array<tk::TImage*, kReels>& holdButtons,
                    const std::array<tk::TImage*, kDigits>& digitImages, tk::TImage* rollImage) {
  RollImage = rollImage;
  Services.Randomize();

  const std::string base = Services.ExeFolder() + dataFolder + tk::PathDelim;
  std::string path;  // the file being loaded, for the message
  // A holder is created before its file is loaded, so a failed start leaves the holders up to
  // the bad file in place, the last one empty.
  auto create = [](std::unique_ptr<tk::TImage>& holder) {
    holder = std::make_unique<tk::TImage>();
  };
  auto load = [&](std::unique_ptr<tk::TImage>& holder, const std::string& file) {
    path = base + file;
    holder->Picture()->LoadFromFile(path);
  };

  try {
    for (int k = 0; k < kSymbolCount; ++k) {
      const std::string number = std::to_string(k + 1);
      create(WheelPictures[k]);
      load(WheelPictures[k], "WheelPicture_" + number + ".bmp");
      create(BlurPictures[k]);
      load(BlurPictures[k], "WheelPicture_blur_" + number + ".bmp");
    }

    create(HoldOkPicture);
    create(HoldingPicture);
    create(NoHoldPicture);
    load(HoldOkPicture, "Button_Hold_HoldOK.bmp");
    load(HoldingPicture, "Button_Hold_Holding.bmp");
    load(NoHoldPicture, "Button_Hold_NoHold.bmp");

    create(RollUpPicture);
    create(RollDownPicture);
    load(RollUpPicture, "Button_Roll_Up.bmp");
    load(RollDownPicture, "Button_Roll_Down.bmp");

    for (int d = 0; d < 10; ++d) {
      create(NumberPictures[d]);
      load(NumberPictures[d],
           std::string("nye_tal") + tk::PathDelim + "numbers_" + std::to_string(d) + ".bmp");
    }
  } catch (const std::exception&) {
    // The loader's own reason is not shown: players get the one Danish message naming the file.
    Services.ShowMessage("Der opstod en fejl\rDet er m\u00e5ske noget galt med filen:" + path);
    return false;
  }

  for (int i = 0; i < kReels; ++i) {
    WheelImages[i + 1] = wheelImages[i];
    HoldButtons[i + 1] = holdButtons[i];
  }
  DigitImages = digitImages;

  HoldAllowed = false;
  for (int i = 1; i <= kReels; ++i) {
    Wheels[i].Held = false;
    Wheels[i].Position = Services.Random(kStops) + 1;
  }
  for (int i = 1; i <= kReels; ++i) {
    for (int stop = 1; stop <= kStops; ++stop) Wheels[i].Symbols[stop] = kStrips[i - 1][stop - 1];
  }
  LastWin = 0;
  Credits = 50;
  return true;
}

TSymbol TRullamo::SymbolAt(std::uint8_t reel) const {
  const TWheel& wheel = Wheels[reel];
  return wheel.Symbols[wheel.Position];
}

std::int32_t TRullamo::HeldCount() const {
  std::int32_t count = 0;
  for (int i = 1; i <= kReels; ++i) count += Wheels[i].Held ? 1 : 0;
  return count;
}

std::int32_t TRullamo::Evaluate() const {
  const TSymbol s1 = SymbolAt(1), s2 = SymbolAt(2), s3 = SymbolAt(3);
  // The joker stands in on the middle reel only.
  if ((s1 == s2 && s2 == s3) || (s1 == s3 && s2 == symJoker)) return kThreeOfAKindPays[s1];
  if (s1 == s2 || s2 == symJoker) return s1 == symCherry ? 6 : 0;
  return s1 == symCherry ? 2 : 0;
}

void TRullamo::Roll() {
  if (Credits <= 0) {
    AutoPlaying = false;
    return;
  }

  SetRollButton(true);
  if (RollImage) RollImage->Refresh();
  // Every sound starts with the picture it belongs to, asked for right after that was painted.
  Sounds.Cue(sounds::TSound::sndPress, 0);
  Services.Sleep(kRollPressMs);
  SetRollButton(false);
  if (RollImage) RollImage->Refresh();

  Credits -= 1;
  DrawCredits();

  int spinning = 0;
  for (int i = 1; i <= kReels; ++i) spinning += Wheels[i].Held ? 0 : 1;

  // Every reel draws its count, held or not, so the random sequence does not depend on holds.
  // The ranges do not overlap: the reels come to rest from left to right.
  std::array<int, kReels + 1> steps{};
  for (int i = 1; i <= kReels; ++i) steps[i] = Services.Random(26) + 26 * i;

  bool rattling = false;
  while (spinning > 0) {
    for (int i = 1; i <= kReels; ++i) {
      TWheel& wheel = Wheels[i];
      if (steps[i] < 1 || wheel.Held) continue;
      wheel.Position = wheel.Position % kStops + 1;
      Services.Sleep(kStepMs);
      DrawWheel(i, true);
      if (!rattling) {
        // The rattle starts with the first blurred picture and thins as the reels stop.
        rattling = true;
        Sounds.Cue(sounds::TSound::sndSpin, spinning);
      }
      if (--steps[i] == 0) {
        --spinning;
        DrawWheel(i, false);
        Sounds.Cue(sounds::TSound::sndStop, i);
        Sounds.Cue(sounds::TSound::sndSpin, spinning);
      }
    }
  }

  bool usedHolds = false;
  for (int i = 1; i <= kReels; ++i) {
    usedHolds = usedHolds || Wheels[i].Held;
    Wheels[i].Held = false;
  }

  LastWin = Evaluate();
  Credits += LastWin;
  HoldAllowed = !usedHolds && LastWin == 0;
  Redraw();
  // The win is heard with the credits that show it.
  if (LastWin > 0) Sounds.Cue(sounds::TSound::sndWin, LastWin);

  // Said once the reels are at rest, never during the spin.  Autoplay's rolls tell only what
  // they win, and AutoPlay tells all when it stops, so that a run of rolls is no run of words.
  if (!AutoPlaying) {
    Services.Announce(Report());
  } else if (LastWin > 0) {
    Services.Announce("Gevinst: " + std::to_string(LastWin) +
                      " point. Kreditter: " + std::to_string(Credits) + ".");
  }
}

void TRullamo::ToggleHold(std::uint8_t reel) {
  if (!HoldAllowed || reel < 1 || reel > kReels) return;
  TWheel& wheel = Wheels[reel];
  if (wheel.Held) {
    wheel.Held = false;
  } else {
    if (HeldCount() >= 2) return;  // a third reel can never be held
    wheel.Held = true;
  }
  Redraw();
  // The player hears the hold they set; autoplay's own choice of holds goes unsaid, and
  // unsounded, so that its rolls stay a short run of sounds.
  if (!AutoPlaying) {
    Sounds.Cue(wheel.Held ? sounds::TSound::sndHold : sounds::TSound::sndRelease, reel);
    Services.Announce("Hjul " + std::to_string(reel) + (wheel.Held ? " holdt." : " ikke holdt."));
  }
}

void TRullamo::AutoPlay() {
  AutoPlaying = true;
  // An engine that did not start is silent, as it is still.
  const bool ready = WheelImages[1] != nullptr;
  if (autoPlayDepth_++ == 0 && ready) {
    Sounds.Cue(sounds::TSound::sndAutoOn, 0);
    Services.Announce("Autospil k\u00f8rer.");
  }
  // A pass that has begun always runs to its end; the flag is read before each pass.  The
  // pump lets every handler of the window run in here, a second AutoPlay included.
  while (AutoPlaying) {
    AutoHold();
    Roll();
    Services.Sleep(kAutoPlayPauseMs);
    Services.ProcessMessages();
  }
  if (--autoPlayDepth_ == 0 && ready) {
    Sounds.Cue(sounds::TSound::sndAutoOff, 0);
    Services.Announce("Autospil stoppet. " + Report());
  }
}

void TRullamo::AutoHold() {
  if (!HoldAllowed) return;
  // The player's own holds are given up for autoplay's choice.
  for (std::uint8_t i = 1; i <= kReels; ++i) {
    if (Wheels[i].Held) ToggleHold(i);
  }
  const TSymbol s1 = SymbolAt(1), s2 = SymbolAt(2), s3 = SymbolAt(3);
  if (s1 == s2) {
    ToggleHold(1);
    ToggleHold(2);
  } else if (s2 == s3) {
    ToggleHold(2);
    ToggleHold(3);
  } else if (s1 == s3) {
    ToggleHold(1);
    ToggleHold(3);
  }
  if (s2 == symJoker) ToggleHold(2);
}

std::string TRullamo::Report() const {
  std::string text;
  for (std::uint8_t i = 1; i <= kReels; ++i) {
    if (i > 1) text += ", ";
    text += kSymbolNames[SymbolAt(i)];
  }
  // Every name begins with a plain letter.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  text += LastWin > 0 ? ". Gevinst: " + std::to_string(LastWin) + " point." : ". Ingen gevinst.";
  text += " Kreditter: " + std::to_string(Credits) + ".";
  if (HoldAllowed) text += " Du kan holde.";
  return text;
}

void TRullamo::StopAutoPlay() {
  AutoPlaying = false;
}

bool TRullamo::Assign(tk::TImage* control, const std::unique_ptr<tk::TImage>& holder) {
  // After a failed start some controls are unbound and some pictures missing: draw nothing then.
  if (!control || !holder || holder->Picture()->Empty()) return false;
  control->Picture()->Assign(*holder->Picture());
  return true;
}

void TRullamo::Show(tk::TImage* control, const std::unique_ptr<tk::TImage>& holder) {
  if (Assign(control, holder)) control->Refresh();
}

void TRullamo::Tell(tk::TImage* control, std::string text) {
  if (control) control->SetText(std::move(text));
}

void TRullamo::DrawWheel(int reel, bool blurred) {
  const TSymbol code = SymbolAt(static_cast<std::uint8_t>(reel));
  Show(WheelImages[reel], blurred ? BlurPictures[code] : WheelPictures[code]);
  // A spinning reel is heard to spin: its words name only the stop it comes to rest on.
  Tell(WheelImages[reel],
       "Hjul " + std::to_string(reel) + ": " + (blurred ? "drejer" : kSymbolNames[code]));
}

void TRullamo::DrawCredits() {
  std::string text = std::to_string(Credits);
  if (text.size() < kDigits) text.insert(0, kDigits - text.size(), '0');
  // Five cells and no more: from the ones digit leftwards, each repainted as it changes.
  for (int i = 0; i < kDigits; ++i) {
    const char digit = text[text.size() - 1 - i];
    if (digit < '0' || digit > '9') continue;
    Show(DigitImages[i], NumberPictures[digit - '0']);
  }
  // Read from the display's first cell, and whole: the words have no five-digit limit.
  Tell(DigitImages[kDigits - 1], "Kreditter: " + std::to_string(Credits));
}

void TRullamo::SetRollButton(bool pressed) {
  // Only marks the button for the next paint; Roll repaints it itself.
  Assign(RollImage, pressed ? RollDownPicture : RollUpPicture);
}

void TRullamo::Redraw() {
  for (int i = 1; i <= kReels; ++i) {
    DrawWheel(i, false);
    const std::unique_ptr<tk::TImage>& button =
        !HoldAllowed ? NoHoldPicture : (Wheels[i].Held ? HoldingPicture : HoldOkPicture);
    Show(HoldButtons[i], button);
    Tell(HoldButtons[i], "Hold hjul " + std::to_string(i) +
                             (!HoldAllowed     ? ", lukket"
                              : Wheels[i].Held ? ", holdt"
                                               : ", ikke holdt"));
  }
  DrawCredits();
  SetRollButton(false);
}
