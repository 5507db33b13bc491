#pragma once

#include <string>

#include "console/console.hpp"
#include "console/error_number.hpp"

namespace tokos {

// A number as the report writes it: a blank, the decimal digits, a blank.
std::string Numeral(unsigned number);

// The report of a failure, from column 1 of the row below the cursor: "Error", the number
// and, below 256, " at pgm-ctr:" and the position.
void WriteErrorReport(Console& console, ErrorNumber number, Position at);

}  // namespace tokos
