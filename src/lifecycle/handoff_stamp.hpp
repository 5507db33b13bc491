#pragma once

#include <cstdint>

namespace tokos {

// The compatibility stamp of a module: a digest of what a next program relies on in the
// hand-over state (its layout and version), so that it changes whenever that changes.
std::uint16_t RunningStamp();

}  // namespace tokos
