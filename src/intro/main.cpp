// tokos-intro: the introduction to the programs for interest calculations.
#include "intro/explanation_page.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/run.hpp"

int main() {
  tokos::Run& run = tokos::Run::Start("tokos-intro");
  tokos::intro::TitleScreen(run.GetConsole());
  tokos::intro::ExplanationPage(run);
}
