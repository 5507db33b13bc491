#pragma once

namespace tokos {

// Settled once when the program starts, from the environment variable "87" or else the
// machine; only the hand-over asks it.
void SettleCoprocessor();
bool CoprocessorPresent();

}  // namespace tokos
