#pragma once

#include <optional>

namespace tokos {

// What the setting "87" says: Y or T (either case) present, N or F absent, any other value or
// none leaves it to the machine.
std::optional<bool> CoprocessorFromSetting(const char* value);

}  // namespace tokos
