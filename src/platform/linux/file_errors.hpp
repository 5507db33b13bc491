#pragma once

#include <span>
#include <string>

#include "console/error_number.hpp"

namespace tokos {

// One row of the errno table: the number an errno gets where it happens. The manual page
// tokos-intro(1) lists every number with its meaning; a test holds the table against it.
struct ErrnoRow {
  int error;
  // Opening, reading, positioning, copying or closing the module or an interpreter.
  ErrorNumber file;
  // Writing the hand-over state's memory file.
  ErrorNumber state;
  // The exec, after every check passed.
  ErrorNumber exec;
};

// The one table from errno to error number; an errno not in it is 51 wherever it happens.
std::span<const ErrnoRow> ErrnoTable();

// ENOENT, ELOOP and ENAMETOOLONG say 53 here; OpenErrorNumber tells them from 76.
ErrorNumber FileErrorNumber(int error);
ErrorNumber StateFileErrorNumber(int error);
ErrorNumber ExecErrorNumber(int error);

// A failure to open `name`: a missing file is 53 when the directory part of the name exists
// (or there is none), 76 when it does not, 75 when it may not be searched.
ErrorNumber OpenErrorNumber(const std::string& name, int error);

// open(2), tried again when a signal interrupts it: the descriptor, or -1 with errno.
int OpenFile(const char* path, int flags);

}  // namespace tokos
