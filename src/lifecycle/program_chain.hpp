#pragma once

#include <string_view>

#include "console/error_number.hpp"
#include "lifecycle/code_image.hpp"
#include "lifecycle/run.hpp"

namespace tokos {

// The number for an exec that failed after every check had passed.
ErrorNumber ExecErrorNumber(int error);

// Hands control to the next program: it runs in place of this one, in the same process, on the
// screen exactly as left; or the failure is reported, with `at` as its position. Never returns.
[[noreturn]] void ProgramChain(Run& run, std::string_view name, Position at);

// Replaces the process with an executable image (an ELF program or a #! script) held in memory;
// returns only when that fails, with its errno.
int ExecuteImage(CodeImage& image, const char* name);

}  // namespace tokos
