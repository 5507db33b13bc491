#pragma once

#include <string_view>

#include "console/error_number.hpp"
#include "lifecycle/run.hpp"

namespace tokos {

// Hands control to the next program: it runs in place of this one, in the same process, on the
// screen exactly as left; or the failure is reported, with `at` as its position. Never returns.
// Each platform defines it: how a next program is found and started is the platform's.
[[noreturn]] void ProgramChain(Run& run, std::string_view name, Position at);

}  // namespace tokos
