#include "intro/title_screen.hpp"

#include "console/text_space.hpp"
#include "intro/positions.hpp"

namespace tokos::intro {

std::int16_t CreditColumn(std::size_t credit_length) {
  // 80 - L is whole, so halving it and dropping a half is floor division by 2.
  const int room = 80 - static_cast<int>(credit_length);
  return static_cast<std::int16_t>(room >= 0 ? room / 2 : (room - 1) / 2);
}

void TitleScreen(Console& console, const TitleSettings& settings) {
  // Twice, as this introduction always has: the second finds the screen clear and changes
  // nothing, and frames go out only at a wait, so it sends nothing either.
  console.Clear();
  console.Clear();
  console.PlaceCursor(10, 1, at::kPlaceKeyLine);
  console.WriteText(ScreenTexts::AlphabetKeyLine);
  for (int i = 0; i < 4; ++i) console.NewLine();
  console.WriteText(ScreenTexts::TitleLine);
  console.NewLine();
  const std::int16_t credit_column = CreditColumn(settings.credit_line.size());
  console.PlaceCursor(16, 1, at::kPlaceFillRow);
  const Text fill = console.RepeatChar(79, ScreenTexts::FillCharacter, at::kMakeFill);
  console.WriteText(fill.View());
  console.NewLine();
  console.NewLine();
  console.TabTo(credit_column);
  console.WriteText(settings.credit_line);
  console.NewLine();
  console.TabTo(26);
  console.WriteText(settings.contact_line);
  console.NewLine();
  console.NewLine();
}

}  // namespace tokos::intro
