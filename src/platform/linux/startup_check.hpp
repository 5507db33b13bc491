#pragma once

#include <cstddef>

namespace tokos {

inline constexpr std::size_t kStackBudget = 256 * 1024;

// A finite stack limit below the budget.
bool StackIsShort();

// True when the program cannot have the memory for its image, its stack budget and its text
// space: a finite stack limit below the budget, or a reservation of the whole need refused.
bool MemoryIsShort();

// Says so on standard output, with no line break, and ends with status 0.
[[noreturn]] void RefuseToStart();

}  // namespace tokos
