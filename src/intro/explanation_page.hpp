#pragma once

#include "console/console.hpp"
#include "console/keyboard.hpp"

namespace tokos::intro {

// The continue prompt at the foot of the title screen: waits for any line and Enter.
void ContinuePrompt(Console& console, KeySource& keys);

}  // namespace tokos::intro
