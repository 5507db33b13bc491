/*
 * Judges by the first character alone, so "yes" counts like "Y"; an empty string, like a null
 * pointer, gives none.
 */
#include "lifecycle/coprocessor_setting.hpp"

namespace tokos {

std::optional<bool> CoprocessorFromSetting(const char* value) {
  if (value == nullptr) return std::nullopt;
  switch (value[0]) {
    case 'Y':
    case 'y':
    case 'T':
    case 't':
      return true;
    case 'N':
    case 'n':
    case 'F':
    case 'f':
      return false;
    default:
      return std::nullopt;
  }
}

}  // namespace tokos
