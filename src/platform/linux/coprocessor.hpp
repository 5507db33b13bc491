#pragma once

#include <optional>

namespace tokos {

// What the environment variable "87" says: Y or T (either case) present, N or F absent, any
// other value or none leaves it to the machine.
std::optional<bool> CoprocessorFromSetting(const char* value);

// Settled once when the program starts; only the hand-over asks it.
void SettleCoprocessor();
bool CoprocessorPresent();

}  // namespace tokos
