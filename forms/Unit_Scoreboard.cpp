// Unit_Scoreboard.cpp — the pay table: one stored picture, always placed against the machine.
#include "Unit_Scoreboard.h"

#include "main.h"
#include "resources.h"

TForm_Scoreboard* Form_Scoreboard = nullptr;

namespace {

const tk::TStoredPicture kPayTable{resources::scoreboard_jpg, "jpg", "the pay table"};

}  // namespace

const char* const kPayTableText =
    "Gevinsttabel\n"
    "Et kirseb\u00e6r: 2 point\n"
    "To kirseb\u00e6r: 6 point\n"
    "Tre kirseb\u00e6r: 10 point\n"
    "Tre appelsiner: 20 point\n"
    "Tre blommer: 30 point\n"
    "Tre meloner: 50 point\n"
    "Tre vindruer: 100 point\n"
    "Tre klokker: 150 point\n"
    "Tre barer: 500 point\n"
    "Joker, kun p\u00e5 hjul 2: t\u00e6ller som symbolet p\u00e5 hjul 1";

namespace {

tk::TFormLayout Layout() {
  tk::TFormLayout layout{};
  layout.Name = "Form_Scoreboard";
  layout.Caption = "Form_Scoreboard";
  layout.BorderStyle = tk::TBorderStyle::bsSizeToolWin;
  layout.ClientWidth = 159;
  layout.ClientHeight = 250;
  layout.AutoSize = true;
  layout.Position = tk::TPosition::poDesktopCenter;
  layout.StayOnTop = true;
  layout.OnActivate = "FormActivate";
  // The picture's rows as words, one a line under the table's name, as the picture prints them.
  const auto image = tk::TControlRole::crImage;
  layout.Controls = {
      {"Image1", {0, 0, 159, 250}, &kPayTable, nullptr, nullptr, image, kPayTableText}};
  return layout;
}

}  // namespace

TForm_Scoreboard::TForm_Scoreboard() : tk::TForm(Layout()), Image1(FindComponent("Image1")) {
  Publish("FormActivate", tk::TNotifyEvent([this](tk::TObject* s) { FormActivate(s); }));
  Loaded();
}

// Every activation puts the window back against the machine's right edge, tops level, even
// if that is off the screen.
void TForm_Scoreboard::FormActivate(tk::TObject*) {
  const tk::TRect machine = Form_Rullamo->BoundsRect();
  SetOuterPosition(machine.Left + machine.Width, machine.Top);
}
