#include "lifecycle/module_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tokos {
namespace {

TEST(CompleteFileName, AddsTheDefaultExtensionByTheLastFourCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"tt_l", "tt_l.CHN"},     {"PROG.X", "PROG.X"}, {"A.BCD", "A.BCD"},
      {"A.BCDE", "A.BCDE.CHN"}, {"PROG.", "PROG."},   {"DIR.X\\P", "DIR.X\\P.CHN"},
      {"D.X/P", "D.X/P"},       {"", ".CHN"},         {"a b", "a b.CHN"},
      {"TT_L", "TT_L.CHN"},     {"\\.", "\\."},       {".CHN", ".CHN"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(CompleteFileName(name), file) << name;
}

TEST(CompleteFileName, UsesTheFirst255CharactersOfALongName) {
  const std::string name = std::string(250, 'a') + ".XYZ" + std::string(46, 'b');  // 300 characters
  EXPECT_EQ(CompleteFileName(name), name.substr(0, 255) + ".CHN");
  const std::string dotted = std::string(252, 'a') + ".BC" + std::string(45, 'b');
  EXPECT_EQ(CompleteFileName(dotted),
            dotted.substr(0, 255));  // the full stop is the 3rd from the end
}

}  // namespace
}  // namespace tokos
