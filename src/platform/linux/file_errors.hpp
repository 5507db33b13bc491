#pragma once

#include <string>

#include "console/error_number.hpp"

namespace tokos {

// The one table from errno to error number, for opening, reading, positioning and closing.
// ENOENT, ELOOP and ENAMETOOLONG say 53 here; OpenErrorNumber tells them from 76.
ErrorNumber FileErrorNumber(int error);

// A failure to open `name`: a missing file is 53 when the directory part of the name exists
// (or there is none), 76 when it does not, 75 when it may not be searched.
ErrorNumber OpenErrorNumber(const std::string& name, int error);

}  // namespace tokos
