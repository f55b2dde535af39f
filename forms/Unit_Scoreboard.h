// Unit_Scoreboard.h — the pay-table window that F1 shows beside the machine.
#pragma once

#include "toolkit.h"

class TForm_Scoreboard : public tk::TForm {
 public:
  TForm_Scoreboard();

  tk::TImage* Image1;

  void FormActivate(tk::TObject* Sender);
};

extern TForm_Scoreboard* Form_Scoreboard;

// The pay table's words: its name, then one line for each row of the picture.
extern const char* const kPayTableText;
