// A next program of the set whose start is held, for the tests of the exec window: while its
// folder has a file `hold`, it has left a file `holding` and waits, before its run starts (at
// most ten seconds). Then its run takes the screen over, reads a line after "typed: " and writes
// it back on the next row after "got ", and ends. Never installed.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "console/line_input.hpp"
#include "lifecycle/run.hpp"

int main() {
  if (::access("hold", F_OK) == 0) {
    std::ofstream("holding") << "held before the run\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access("hold", F_OK) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tokos::Run& run = tokos::Run::Start("held start");
  tokos::Console& console = run.GetConsole();
  console.WriteText("typed: ");
  tokos::InputLine line;
  tokos::ReadLine(console, run.Keys(), line);
  console.NewLine();
  console.WriteText("got " + line.characters);
  run.ProgramEnd();
}
