// tokos-intro: the introduction to the programs for interest calculations.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "intro/explanation_page.hpp"
#include "intro/title_screen.hpp"
#include "lifecycle/program_chain.hpp"
#include "lifecycle/run.hpp"
#include "project/version.hpp"

namespace {

// Lines of at most 79 columns: an 80-column terminal shows each on one row.
constexpr std::string_view kUsage =
    "usage: tokos-intro [--help | --version]\n"
    "Shows the introduction to the programs for interest calculations on this\n"
    "terminal, waits for Enter, and hands over to the next program of the set:\n"
    "the file tt_l.CHN in the current directory. Ctrl-\\ leaves.\n"
    "Any other argument is ignored. The manual: man tokos-intro\n";

// Help and the version are answered on standard output before anything of a run is done: no
// signal taken over, no hand-over state taken, the terminal not even opened.
void AnswerIfAsked(int argc, char** argv) {
  std::string answer;
  for (int i = 1; i < argc && answer.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") answer = kUsage;
    if (arg == "--version") answer = "tokos-intro " + std::string(tokos::kVersion) + "\n";
  }
  if (answer.empty()) return;
  // Through the C library, not a platform's own writes: this entry builds for every platform.
  if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tokos-intro: cannot write to standard output: %s\n",
                 std::strerror(errno));
    std::exit(1);
  }
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  AnswerIfAsked(argc, argv);
  tokos::Run& run = tokos::Run::Start("tokos-intro");
  tokos::PrepareProgramChain(run);
  tokos::intro::TitleScreen(run.GetConsole());
  tokos::intro::ContinuePrompt(run.GetConsole(), run.Keys());
  tokos::intro::WritePage(run.GetConsole());
  tokos::intro::HandOverToTheNextProgram(run);
}
