// A next program of the set that hands over at once to a program of its own: `next.CHN`. What
// a chain of two hand-overs passes on. Never installed.
#include "platform/linux/program_chain.hpp"
#include "platform/linux/run.hpp"

int main() {
  tokos::Run& run = tokos::Run::Start("chaining next program");
  tokos::ProgramChain(run, "next", {});
}
