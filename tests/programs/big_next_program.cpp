// A next program of the set with a large image. The hand-over counts the image once against the
// memory the process may hold; the program's own start-up check counts it again beside the
// image already mapped, so under a limit between the two it refuses after the hand-over.
// Never installed.
#include "lifecycle/run.hpp"

// Untouched, so it costs address space and no memory.
char g_ballast[48 << 20];

int main() {
  tokos::Run& run = tokos::Run::Start("big next program");
  run.GetConsole().WriteText(g_ballast[0] == 0 ? "started" : "");
  run.ProgramEnd();
}
