// main.cpp — the main window: hands its controls to the engine and turns mouse and keys into play.
#include "main.h"

#include <string>

#include "Unit_Scoreboard.h"
#include "resources.h"

TForm_Rullamo* Form_Rullamo = nullptr;
// The machine's voice outlives the engine that tells it what to sound.
std::unique_ptr<sounds::TMachineSounds> MachineSounds;
std::unique_ptr<TRullamo> Game;
tk::TServices* GameServices = nullptr;

namespace {

const tk::TStoredPicture kFrame{resources::frame_rgb, "rgb", "the machine frame"};
const tk::TStoredPicture kDigitCell{resources::digit_cell_bmp, "bmp", "the digit cell"};

// Turns sound off and on, on its release as F1 acts: a key no other command uses, so it acts
// between rolls like every key, and is thrown away with the rest when pressed during a roll
// that Enter started.
constexpr std::uint16_t kSoundKey = 'L';

// The stored layout, controls in stacking order from the bottom up.
tk::TFormLayout Layout() {
  tk::TFormLayout layout{};
  layout.Name = "Form_Rullamo";
  layout.Caption = "Rullamo";
  layout.BorderStyle = tk::TBorderStyle::bsSingle;
  layout.ClientWidth = 190;
  layout.ClientHeight = 180;
  layout.AutoSize = true;
  layout.Position = tk::TPosition::poScreenCenter;
  layout.KeyPreview = true;
  layout.OnCreate = "FormCreate";
  layout.OnActivate = "FormActivate";
  layout.OnClose = "FormClose";
  layout.OnKeyPress = "FormKeyPress";
  layout.OnKeyUp = "FormKeyUp";
  // Each control's words are what a player who hears the screen is told until the engine
  // tells more: the frame names the machine, the first digit cell reads the whole display.
  const auto image = tk::TControlRole::crImage, button = tk::TControlRole::crButton;
  layout.Controls = {
      {"Image7", {0, 0, 190, 180}, &kFrame, nullptr, nullptr, image, "Spilleautomaten Valmoro"},
      {"Image1", {16, 41, 50, 70}, nullptr, "Image1Click", nullptr, image, "Hjul 1"},
      {"Image2", {71, 41, 50, 70}, nullptr, "Image2Click", nullptr, image, "Hjul 2"},
      {"Image3", {126, 41, 50, 70}, nullptr, "Image3Click", nullptr, image, "Hjul 3"},
      {"Image_Roll", {16, 140, 160, 25}, nullptr, nullptr, "Image_RollMouseDown", button, "Spil"},
      {"Image4", {16, 114, 50, 21}, nullptr, "Image4Click", nullptr, button, "Hold hjul 1"},
      {"Image5", {71, 114, 50, 21}, nullptr, "Image5Click", nullptr, button, "Hold hjul 2"},
      {"Image6", {126, 114, 50, 21}, nullptr, "Image6Click", nullptr, button, "Hold hjul 3"},
      {"image_numbers_0", {163, 15, 12, 19}, &kDigitCell},
      {"image_numbers_1", {151, 15, 12, 19}, &kDigitCell},
      {"image_numbers_2", {139, 15, 12, 19}, &kDigitCell},
      {"Image_numbers_3", {127, 15, 12, 19}, &kDigitCell},
      {"Image_Numbers_4", {115, 15, 12, 19}, &kDigitCell, nullptr, nullptr, image, "Kreditter: 0"},
  };
  // The display's words speak for all five cells: a screen reader finds them over any of them.
  layout.Controls.back().TextBounds = {115, 15, 60, 19};
  // What a player who hears the screen is told of the keys, where the machine takes them all.
  layout.Keys =
      "Enter spiller. 1, 2 og 3 holder hjul 1, 2 og 3. Mellemrum starter og stopper autospil. "
      "F1 viser og skjuler gevinsttabellen. L sl\u00e5r lyden fra og til.";
  // Where there is no keyboard, the keys that have no place on the machine as buttons.
  layout.Commands = {
      {tk::VK_SPACE, "Autospil (Mellemrum)", true},
      {tk::VK_F1, "Gevinsttabel (F1)", false},
      {kSoundKey, "Lyd (L)", true},
  };
  return layout;
}

tk::TServices& Services() {
  return GameServices ? *GameServices : *tk::Application;
}

}  // namespace

TForm_Rullamo::TForm_Rullamo()
    : tk::TForm(Layout()),
      Image1(FindComponent("Image1")),
      Image3(FindComponent("Image3")),
      Image4(FindComponent("Image4")),
      Image5(FindComponent("Image5")),
      Image6(FindComponent("Image6")),
      Image7(FindComponent("Image7")),
      Image_Numbers_4(FindComponent("Image_Numbers_4")),
      image_numbers_0(FindComponent("image_numbers_0")),
      image_numbers_1(FindComponent("image_numbers_1")),
      image_numbers_2(FindComponent("image_numbers_2")),
      Image_numbers_3(FindComponent("Image_numbers_3")),
      Image2(FindComponent("Image2")),
      Image_Roll(FindComponent("Image_Roll")) {
  Publish("FormCreate", tk::TNotifyEvent([this](tk::TObject* s) { FormCreate(s); }));
  Publish("FormActivate", tk::TNotifyEvent([this](tk::TObject* s) { FormActivate(s); }));
  Publish("Image1Click", tk::TNotifyEvent([this](tk::TObject* s) { Image1Click(s); }));
  Publish("Image2Click", tk::TNotifyEvent([this](tk::TObject* s) { Image2Click(s); }));
  Publish("Image3Click", tk::TNotifyEvent([this](tk::TObject* s) { Image3Click(s); }));
  Publish("Image4Click", tk::TNotifyEvent([this](tk::TObject* s) { Image4Click(s); }));
  Publish("Image5Click", tk::TNotifyEvent([this](tk::TObject* s) { Image5Click(s); }));
  Publish("Image6Click", tk::TNotifyEvent([this](tk::TObject* s) { Image6Click(s); }));
  Publish("Image_RollMouseDown",
          tk::TMouseEvent([this](tk::TObject* s, tk::TMouseButton b, tk::TShiftState sh, int x,
                                 int y) { Image_RollMouseDown(s, b, sh, x, y); }));
  Publish("FormKeyPress",
          tk::TKeyPressEvent([this](tk::TObject* s, char& k) { FormKeyPress(s, k); }));
  Publish("FormKeyUp", tk::TKeyEvent([this](tk::TObject* s, std::uint16_t& k, tk::TShiftState sh) {
            FormKeyUp(s, k, sh);
          }));
  Publish("FormClose",
          tk::TCloseEvent([this](tk::TObject* s, tk::TCloseAction& a) { FormClose(s, a); }));
  Loaded();
}

TForm_Rullamo::~TForm_Rullamo() = default;

void TForm_Rullamo::FormCreate(tk::TObject*) {
  for (int i = 1; i <= 6; ++i) Images[i] = FindComponent("Image" + std::to_string(i));
  for (int d = 0; d < kDigits; ++d)
    NumberImages[d] = FindComponent("Image_Numbers_" + std::to_string(d));

  // The sound button shows the choice the player made last time.
  SetCommandOn(kSoundKey, Services().SoundOn());
  // The sounds' variation from a source of their own, never the reels'.
  tk::TRandomGenerator chance;
  chance.Randomize();
  auto voice = std::make_unique<sounds::TMachineSounds>(Services(), chance);
  Game = std::make_unique<TRullamo>(Services(), *voice);
  MachineSounds = std::move(voice);
  // A page whose data never came whole has no picture to blame: what failed, in the platform's
  // words, stands where the engine's message would, and the engine is left inert as after a
  // failed start.
  const std::string lost = Services().FilesFailure();
  if (!lost.empty()) Services().ShowMessage(lost);
  const bool ready =
      lost.empty() && Game->Init("Datamappe", {Images[1], Images[2], Images[3]},
                                 {Images[4], Images[5], Images[6]}, NumberImages, Image_Roll);
  // The engine has already named the file; this is the window's own word on it.  After it the
  // engine is inert: it draws nothing it has not got and refuses to roll.
  if (!ready) Services().ShowMessage("der opstod en fejl");
}

TRullamo* TForm_Rullamo::Playable() const {
  return closed_ ? nullptr : Game.get();
}

void TForm_Rullamo::FormActivate(tk::TObject*) {
  if (TRullamo* game = Playable()) game->Redraw();
}

void TForm_Rullamo::Image1Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(1);
}
void TForm_Rullamo::Image2Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(2);
}
void TForm_Rullamo::Image3Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(3);
}
void TForm_Rullamo::Image4Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(1);
}
void TForm_Rullamo::Image5Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(2);
}
void TForm_Rullamo::Image6Click(tk::TObject*) {
  if (TRullamo* game = Playable()) game->ToggleHold(3);
}

// Any button, on the press: presses made during a roll are each a further roll afterwards.
void TForm_Rullamo::Image_RollMouseDown(tk::TObject*, tk::TMouseButton, tk::TShiftState, int, int) {
  if (TRullamo* game = Playable()) game->Roll();
}

void TForm_Rullamo::FormKeyPress(tk::TObject*, char& Key) {
  TRullamo* game = Playable();
  if (!game) return;
  switch (Key) {
    case 13:
      game->Roll();
      // Keys pressed during the roll, Enter's own auto-repeats included, do not pile up.
      FlushKeyboard();
      break;
    case ' ':
      // The autoplay command shows the player's last word: off as soon as it is stopped, though
      // the pass under way still ends its roll.
      if (game->AutoPlaying) {
        game->StopAutoPlay();
        SetCommandOn(tk::VK_SPACE, false);
      } else {
        SetCommandOn(tk::VK_SPACE, true);
        game->AutoPlay();
        SetCommandOn(tk::VK_SPACE, false);  // stopped, out of credits, or the window closed
        ReleaseGameWhenIdle();              // the window may have closed inside the loop
      }
      break;
    case '1':
    case '2':
    case '3':
      game->ToggleHold(static_cast<std::uint8_t>(Key - '0'));
      break;
    default:
      break;
  }
}

void TForm_Rullamo::FormKeyUp(tk::TObject*, std::uint16_t& Key, tk::TShiftState Shift) {
  if (Key == kSoundKey) {
    // A key held with Ctrl or Alt is some other program's shortcut, not the game's.
    if (Shift.Ctrl || Shift.Alt) return;
    tk::TServices& services = Services();
    services.SetSoundOn(!services.SoundOn());
    SetCommandOn(kSoundKey, services.SoundOn());
    return;
  }
  if (Key != tk::VK_F1 || !Form_Scoreboard) return;
  if (Form_Scoreboard->Visible()) {
    Form_Scoreboard->Close();
  } else {
    Form_Scoreboard->Show();
    SetFocus();
  }
}

void TForm_Rullamo::FormClose(tk::TObject*, tk::TCloseAction&) {
  if (closed_ || !Game) return;
  closed_ = true;
  Game->AutoPlaying = false;
  ReleaseGameWhenIdle();
}

void TForm_Rullamo::ReleaseGameWhenIdle() {
  // A close inside autoplay's pump arrives while the loop still holds the engine: the loop
  // reads its flag once more when the pump returns, so the engine outlives every loop.
  if (closed_ && Game && Game->AutoPlayDepth() == 0) Game.reset();
}

void FlushKeyboard() {
  tk::Application->FlushKeyboard();
}
