#pragma once

// The questions and answers of tt_l, over a screen that only shows rows and asks for lines: the
// runtime's console is one (runtime_screen.hpp), a list of typed lines in a test another.
#include <cstdint>
#include <string>
#include <string_view>

namespace tt_l {

// A line typed in answer to a question.
struct Answer {
  std::string text;
  bool full = false;  // as long as a line can be: what was typed past it was lost
};

class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  virtual ~Screen() = default;
  // The text on a row of its own; the cursor goes to the start of the next row.
  virtual void Show(std::string_view text) = 0;
  // The prompt of ScreenTexts::Table by its number, then "? ", and the line typed after it.
  virtual Answer Ask(std::uint16_t prompt) = 0;
};

// The program's work: its title, then problems asked and answered until the user wants no more.
void Calculate(Screen& screen);

// At most this many rows of periods fit the window below a problem and its answer; when there
// are more periods, the first and the last of them with a row left out between.
inline constexpr int kPeriodRows = 11;

}  // namespace tt_l
