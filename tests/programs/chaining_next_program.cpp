// A next program of the set that hands over at once to a program of its own: `next.CHN`. What
// a chain of two hand-overs passes on. Never installed.
#include "lifecycle/program_chain.hpp"
#include "lifecycle/run.hpp"

int main() {
  tokos::Run& run = tokos::Run::Start("chaining next program");
  tokos::ProgramChain(run, "next", {});
}
