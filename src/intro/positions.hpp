#pragma once

#include "console/error_number.hpp"

// The fixed position of every call of the introduction that can fail, as its error report
// names it. Numbers are never reused, so a report always points at one place.
namespace tokos::intro::at {
inline constexpr Position kPlaceKeyLine{1};
inline constexpr Position kPlaceFillRow{2};
inline constexpr Position kMakeFill{3};
inline constexpr Position kTakeAnswer{4};
inline constexpr Position kHandOver{5};
}  // namespace tokos::intro::at
