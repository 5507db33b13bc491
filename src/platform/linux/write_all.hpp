#pragma once

#include <string_view>

namespace tokos {

// Writes every byte to `fd` across partial writes and interrupted calls; a descriptor that
// takes nothing now is waited on, never spun on, and the signals that come meanwhile are acted
// on. False when the other end is gone, with errno saying why.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tokos
