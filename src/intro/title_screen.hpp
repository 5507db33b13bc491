#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "intro/screen_texts.hpp"

namespace tokos::intro {

struct TitleSettings {
  std::string_view credit_line = ScreenTexts::CreditLine;
  std::string_view contact_line = ScreenTexts::ContactLine;
};

// The column the credit line is centred from: floor((80 - length) / 2). The 80 is fixed, not
// the screen's width; a long credit gives 0 or less, which TabTo takes as column 1.
std::int16_t CreditColumn(std::size_t credit_length);

// The first screen: the alphabet key line, the title, the credit and contact lines. Returns
// with the cursor on row 21, column 1, where the continue prompt goes.
void TitleScreen(Console& console, const TitleSettings& settings = {});

}  // namespace tokos::intro
