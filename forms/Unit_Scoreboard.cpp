// Unit_Scoreboard.cpp — the pay table: one stored picture, always placed against the machine.
#include "Unit_Scoreboard.h"

#include "main.h"
#include "resources.h"

TForm_Scoreboard* Form_Scoreboard = nullptr;

namespace {

const tk::TStoredPicture kPayTable{resources::scoreboard_jpg, "jpg", "the pay table"};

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
  layout.Controls = {{"Image1", {0, 0, 159, 250}, &kPayTable}};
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
