#pragma once

#include <string>

#include "console/error_number.hpp"

namespace tokos {

// The hand-over's failures that the platform reports, by number.
inline constexpr ErrorNumber kNoSuchFile = 53;
inline constexpr ErrorNumber kNoSuchDirectory = 76;
inline constexpr ErrorNumber kTooManyFiles = 67;
inline constexpr ErrorNumber kAccessDenied = 75;
inline constexpr ErrorNumber kNotReady = 71;
inline constexpr ErrorNumber kDataError = 72;
inline constexpr ErrorNumber kDeviceFailure = 57;
inline constexpr ErrorNumber kPlatformError = 51;

// The one table from errno to error number, for opening, reading, positioning and closing.
// ENOENT, ELOOP and ENAMETOOLONG say 53 here; OpenErrorNumber tells them from 76.
ErrorNumber FileErrorNumber(int error);

// A failure to open `name`: a missing file is 53 when the directory part of the name exists
// (or there is none), 76 when it does not, 75 when it may not be searched.
ErrorNumber OpenErrorNumber(const std::string& name, int error);

}  // namespace tokos
