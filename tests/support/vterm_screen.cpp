#include "vterm_screen.hpp"

#include <vterm.h>

#include "console/cp437.hpp"

namespace tokos::test {

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    return OnTermProp(static_cast<int>(prop), value, user);
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

int VtermScreen::OnTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<VtermScreen*>(user)->cursor_visible_ =
        static_cast<VTermValue*>(value)->boolean != 0;
  }
  return 1;
}

void VtermScreen::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

VtermScreen::CellView VtermScreen::Cell(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  CellView view;
  view.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  const auto index = [](const VTermColor& color) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&color)) return static_cast<int>(color.indexed.idx);
    return -2;  // a direct colour: never sent by the program
  };
  view.foreground = index(cell.fg);
  view.background = index(cell.bg);
  return view;
}

std::string Utf8(char32_t code_point) {
  char bytes[4];
  const int length = EncodeUtf8(code_point, bytes);
  return std::string(bytes, static_cast<std::size_t>(length));
}

std::string VtermScreen::Row(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += Utf8(Cell(row, column).character);
  return text;
}

int VtermScreen::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  return position.row + 1;
}

int VtermScreen::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  return position.col + 1;
}

}  // namespace tokos::test
