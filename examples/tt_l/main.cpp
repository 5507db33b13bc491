// tt_l, the first program of the set: it takes over the screen the introduction left and goes on
// below its page (or clears a screen of its own when started by itself), asks for a capital, a
// yearly rate, a time and how often the interest is added, answers with the interest and the
// final amount, exactly, and asks for another problem until the answer is no. It ends as every
// program of the set does, with the terminal as it was before the introduction began; the break
// (Ctrl-\) ends it at any question.
#include "dialogue.hpp"
#include "lifecycle/run.hpp"
#include "runtime_screen.hpp"

int main() {
  tokos::Run& run = tokos::Run::Start("tt_l");
  tokos::Console& console = run.GetConsole();
  if (!run.HandedOver()) console.Clear();
  tt_l::RuntimeScreen screen(console, run.Keys());
  tt_l::Calculate(screen);
  run.ProgramEnd();
}
