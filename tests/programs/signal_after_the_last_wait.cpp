// A program of the set that another process sends a signal after the program's last wait, and
// that then ends (`end`), hands over to `next.CHN` (`hand-over`), rings 31 tones and ends, which
// waits for them (`tones`), or writes texts for ever without a wait (`busy`): nothing looks at
// the signals in between but those steps themselves. The signal's number is the second argument.
// Run without arguments (as the hand-over runs a next program) it is such a next program, and
// first leaves a file `started` in its folder. Never installed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "lifecycle/program_chain.hpp"
#include "lifecycle/run.hpp"

int main(int argc, char** argv) {
  if (argc < 3) std::ofstream("started") << "the next program started\n";
  tokos::Run& run = tokos::Run::Start("signal after the last wait");
  if (argc < 3) run.ProgramEnd();
  tokos::Console& console = run.GetConsole();
  console.Clear();
  console.WriteText("drawn before the signal");
  console.Present();
  const pid_t self = ::getpid();
  const pid_t sender = ::fork();
  if (sender == 0) {
    ::kill(self, std::atoi(argv[2]));
    ::_exit(0);
  }
  ::waitpid(sender, nullptr, 0);  // sent, and pending: it is blocked
  const std::string_view then = argv[1];
  if (then == "tones") console.WriteText(std::string(31, '\a'));
  if (then == "end" || then == "tones") run.ProgramEnd();
  if (then == "hand-over") tokos::ProgramChain(run, "next", {});
  for (;;) console.WriteText("busy");
}
