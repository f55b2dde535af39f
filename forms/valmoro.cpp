// valmoro.cpp — the program entry: the application, the machine, the pay table, the loop.
#include <cstdio>
#include <exception>

#include "Unit_Scoreboard.h"
#include "main.h"
#include "resources.h"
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

  tk::TPicture icon;
  icon.LoadFromMemory(resources::icon_bmp, "bmp", "the program icon");
  application.SetIcon(icon);

  application.CreateForm(Form_Rullamo);
  application.CreateForm(Form_Scoreboard);  // hidden until F1
  application.Run();

  Game.reset();
  tk::Application = nullptr;
  return 0;
}
