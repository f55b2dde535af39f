// main.h — the main window: the machine's frame with its reels, hold buttons, roll button and
// credits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Unit_Typer.h"
#include "toolkit.h"

class TForm_Rullamo : public tk::TForm {
 public:
  TForm_Rullamo();
  ~TForm_Rullamo() override;

  // The controls of the stored layout, by the names they were given.
  tk::TImage* Image1;
  tk::TImage* Image3;
  tk::TImage* Image4;
  tk::TImage* Image5;
  tk::TImage* Image6;
  tk::TImage* Image7;
  tk::TImage* Image_Numbers_4;
  tk::TImage* image_numbers_0;
  tk::TImage* image_numbers_1;
  tk::TImage* image_numbers_2;
  tk::TImage* Image_numbers_3;
  tk::TImage* Image2;
  tk::TImage* Image_Roll;

  void FormCreate(tk::TObject* Sender);
  void FormActivate(tk::TObject* Sender);
  void Image1Click(tk::TObject* Sender);
  void Image2Click(tk::TObject* Sender);
  void Image3Click(tk::TObject* Sender);
  void Image4Click(tk::TObject* Sender);
  void Image5Click(tk::TObject* Sender);
  void Image6Click(tk::TObject* Sender);
  void Image_RollMouseDown(tk::TObject* Sender, tk::TMouseButton Button, tk::TShiftState Shift,
                           int X, int Y);
  void FormKeyPress(tk::TObject* Sender, char& Key);
  void FormKeyUp(tk::TObject* Sender, std::uint16_t& Key, tk::TShiftState Shift);
  void FormClose(tk::TObject* Sender, tk::TCloseAction& Action);

 private:
  // The engine, unless the window has closed; handlers reach it only through this.
  TRullamo* Playable() const;
  // Releases the engine once the window has closed and no autoplay loop is running any more.
  void ReleaseGameWhenIdle();

  std::array<tk::TImage*, 7> Images{};              // [1..3] reel windows, [4..6] hold buttons
  std::array<tk::TImage*, kDigits> NumberImages{};  // [0..4], 0 is the ones digit
  bool closed_ = false;
};

extern TForm_Rullamo* Form_Rullamo;
extern std::unique_ptr<TRullamo> Game;
// Where the engine's time, chance, pump and message boxes come from: the application unless a
// test puts fakes here before the window is created.
extern tk::TServices* GameServices;

// Throws away every keystroke waiting in the queue.
void FlushKeyboard();
