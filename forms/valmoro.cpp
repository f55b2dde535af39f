// valmoro.cpp — the program entry: the application, the machine, the pay table, the loop.
#include <cstdio>
#include <exception>

#include "Unit_Scoreboard.h"
#include "main.h"
#include "resources.h"
#include "sounds.h"
#include "toolkit.h"

int main(int, char**) {
  tk::TApplication application;
  tk::Application = &application;
  try {
    application.Initialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "valmoro: %s\n", e.what());
    return 1;
  }
  application.Title = kProductName;

  // A window system that fails the game later on (a window it will not make, a picture it will
  // not show) ends it with the reason, instead of an abort without a word.
  int status = 0;
  try {
    tk::TPicture icon;
    icon.LoadFromStored({resources::icon_bmp, "bmp", "the program icon"});
    application.SetIcon(icon);
    application.SetSounds(sounds::Bank());

    application.CreateForm(Form_Rullamo);
    application.CreateForm(Form_Scoreboard);  // hidden until F1
    application.Run();
  } catch (const std::exception& e) {
    // On the error output for whoever started it, and in a message box where one can still
    // be shown (else the toolkit puts it on the error output as well).
    std::fprintf(stderr, "valmoro: %s\n", e.what());
    tk::ShowMessage(e.what());
    status = 1;
  }

  Game.reset();
  tk::Application = nullptr;
  return status;
}
