// tokos-intro: the introduction to the programs for interest calculations.
#include "intro/title_screen.hpp"
#include "lifecycle/run.hpp"

int main() {
  tokos::Run& run = tokos::Run::Start("tokos-intro");
  tokos::intro::TitleScreen(run.GetConsole());
  run.ProgramEnd();
}
