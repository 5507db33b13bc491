#pragma once

#include <string_view>

#include "console/error_number.hpp"
#include "lifecycle/run.hpp"

namespace tokos {

// Hands control to the next program: it runs in place of this one, in the same process, on the
// screen exactly as left; or the failure is reported, with `at` as its position. Never returns.
// Each platform defines it: how a next program is found and started is the platform's.
[[noreturn]] void ProgramChain(Run& run, std::string_view name, Position at);

// Said early by a run that ends in ProgramChain: the platform may get the hand-over ready while
// the run waits for a person to read and answer.
void PrepareProgramChain(Run& run);

}  // namespace tokos
