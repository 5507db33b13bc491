#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/renderer.hpp"

namespace tokos {

// What the terminal database says about a terminal: the one fact from outside the program that
// the renderer takes. Read from the compiled entries directly, as the terminal library lays them
// out, so that nothing but the C++ library is linked.

// The folders the terminal library searches, in its order: $TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS (an empty member stands for the system's folders), then the system's.
std::vector<std::string> TerminfoFolders();

// Whether the compiled entry `entry` has back_color_erase; false for anything malformed.
bool EntryHasBackColorErase(std::string_view entry);

// Whether the entry of `term` found first in `folders` has back_color_erase. A name that is
// empty, could climb out of a folder, or has no readable entry gives false.
bool TerminalHasBackColorErase(std::string_view term, std::span<const std::string> folders);

// How the terminal named by $TERM colours what an erase or a scroll blanks; an unknown terminal
// gets the safe answer, its own default colours.
EraseColours EraseColoursOfTerminal();

}  // namespace tokos
