#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lifecycle/handoff_state.hpp"

namespace tokos {

// The state travels in a sealed memory file whose descriptor this variable names.
inline constexpr const char* kHandOffVariable = "TOKOS_HANDOFF";
// The name of the memory file, as the next program finds it again.
inline constexpr const char* kHandOffFileName = "tokos-handoff";

// A descriptor's number as a variable names it: a decimal number and nothing else, no sign,
// blank or leading zero.
std::optional<int> PlainDescriptorNumber(std::string_view text);

// A sealed memory file holding the state, open across exec; -1 with errno when one cannot be
// made.
int WriteHandOffFile(const HandOffState& state);
// The memory file made ahead, while the run waits for a person: WriteHandOffFile then only fills
// and seals it. Closed on exec until then; none made if it cannot be.
void PrepareHandOffFile();
// The state a previous program left, into `state`, if TOKOS_HANDOFF names one that is genuine:
// the variable a plain decimal number, its descriptor a memory file of the expected name sealed
// against every change, the state in it whole; false, and `state` of no use, else. The variable
// is gone afterwards; the descriptor is closed only when it proved to be such a file. Reads
// nothing but that descriptor: call it before opening any of the program's own.
bool TakeHandOff(HandOffState& state);

}  // namespace tokos
