#pragma once

#include <algorithm>
#include <array>

#include "console/error_number.hpp"

namespace tokos::fuzz {

// The numbers the module's checks end in for bytes that are no module they take, on either
// platform: anything else from them is a fault.
inline bool IsACheckError(ErrorNumber error) {
  constexpr std::array<ErrorNumber, 8> kErrors = {206, 205, 204, 203, 258, 7, 14, 5};
  return std::find(kErrors.begin(), kErrors.end(), error) != kErrors.end();
}

}  // namespace tokos::fuzz
