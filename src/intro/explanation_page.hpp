#pragma once

#include "console/console.hpp"
#include "console/key_source.hpp"
#include "lifecycle/run.hpp"

namespace tokos::intro {

// The continue prompt at the foot of the title screen: waits for any line and Enter.
void ContinuePrompt(Console& console, KeySource& keys);

// The twelve lines on what an interest problem needs, on a cleared screen.
void WritePage(Console& console);

// The rest of the introduction: the prompt, the page, and at once the hand-over to the next
// program of the set. Never returns.
[[noreturn]] void ExplanationPage(Run& run);

}  // namespace tokos::intro
