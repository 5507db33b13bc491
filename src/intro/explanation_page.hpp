#pragma once

#include "console/console.hpp"
#include "console/key_source.hpp"
#include "lifecycle/run.hpp"

namespace tokos::intro {

// The continue prompt at the foot of the title screen: waits for any line and Enter.
void ContinuePrompt(Console& console, KeySource& keys);

// The twelve lines on what an interest problem needs, on a cleared screen.
void WritePage(Console& console);

// The next program of the set in place of the introduction, on the screen as the page left it;
// or the failure reported below the page. Never returns.
[[noreturn]] void HandOverToTheNextProgram(Run& run);

}  // namespace tokos::intro
