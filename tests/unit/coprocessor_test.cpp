/*
 * Checks how a setting's text becomes yes, no or no answer, with upper and lower case alike.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "lifecycle/coprocessor_setting.hpp"

namespace tokos {
namespace {

TEST(Coprocessor, TheSettingByItsFirstCharacter) {
  // "yes" gives true by its y; "1", an empty text and a null pointer give nullopt, not false.
  const std::pair<const char*, std::optional<bool>> table[] = {
      {"Y", true},        {"yes", true},       {"T", true},         {"true", true},
      {"N", false},       {"no", false},       {"F", false},        {"false", false},
      {"", std::nullopt}, {"1", std::nullopt}, {"x", std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [value, present] : table) {
    EXPECT_EQ(CoprocessorFromSetting(value), present) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace tokos
