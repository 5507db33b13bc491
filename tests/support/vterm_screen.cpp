/*
 * Runs a libvterm terminal in memory and reads its cells, rows and cursor back for tests. Bytes
 * enter through Feed, which passes them on untouched or, when the terminal is to erase in default
 * colours, through a small parser that changes the background around blanking controls. The
 * parser's state and its partial sequence are members, so a sequence split between two calls is
 * still recognised. Positions are 1-based for callers and 0-based in libvterm.
 */
#include "vterm_screen.hpp"

#include <vterm.h>

#include "console/cp437.hpp"

namespace tokos::test {

VtermScreen::VtermScreen(int rows, int columns, VtermKind kind)
    : kind_(kind), rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  if (kind.light) {
    VTermColor black;
    VTermColor white;
    vterm_color_rgb(&black, 0, 0, 0);
    vterm_color_rgb(&white, 255, 255, 255);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &black, &white);
  }
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer and makes no copy, so the table must outlive the terminal.
  // Instances share it; the user pointer tells them apart.
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    return OnTermProp(static_cast<int>(prop), value, user);
  };
  // Set before the reset, so that the cursor visibility the reset announces already reaches this
  // object.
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
  if (kind_.erase_paints_background) {
    Write(bytes);
  } else {
    FeedErasingInDefaultColours(bytes);
  }
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::Write(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

// Every control that blanks cells (erases, scrolls, inserts and deletes, a line feed at the
// bottom margin) is made with the default background, and the pen's background put back after.
void VtermScreen::FeedErasingInDefaultColours(std::string_view bytes) {
  std::size_t run = 0;  // the start of plain text not yet written
  const auto flush = [&](std::size_t end) {
    Write(bytes.substr(run, end - run));
    // Skips the control byte at `end`, which is sent separately.
    run = end + 1;
  };
  const auto complete = [&](bool blanks) {
    if (blanks) {
      EraseInDefaultColours(sequence_);
    } else {
      Write(sequence_);
    }
    sequence_.clear();
    parse_ = Parse::kGround;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (parse_ == Parse::kGround) {
      if (byte == '\x1b') {
        flush(i);
        sequence_ = byte;
        parse_ = Parse::kEscape;
      } else if (byte == '\n' || byte == '\v' || byte == '\f') {
        flush(i);
        // Done wherever the cursor is: away from the bottom margin a line feed blanks nothing, so
        // the change of background leaves no trace.
        EraseInDefaultColours(std::string_view(&byte, 1));
      }
      continue;
    }
    // Bytes gathered into a sequence must not go out again as plain text, so the text restarts
    // after the latest one.
    run = i + 1;
    sequence_ += byte;
    switch (parse_) {
      case Parse::kEscape:
        if (byte == '[') {
          parse_ = Parse::kCsi;
        } else if (std::string_view("]P_^X").find(byte) != std::string_view::npos) {
          // These strings run to a terminator; letters inside them must not be taken for final
          // bytes.
          parse_ = Parse::kString;
        } else if (byte < 0x20 || byte > 0x2f) {  // not an intermediate: the final byte
          complete(std::string_view("DEM").find(byte) != std::string_view::npos);
        }
        break;
      case Parse::kCsi:
        if (byte >= 0x40 && byte <= 0x7e) {
          // The final byte decides: ESC [ 2 J ends in J and goes out between background changes,
          // while ESC [ 1 m is written as it came.
          complete(std::string_view("JKXLMST@P").find(byte) != std::string_view::npos);
        }
        break;
      case Parse::kString:
        if (byte == '\a') complete(false);
        if (byte == '\x1b') parse_ = Parse::kStringEscape;
        break;
      case Parse::kStringEscape:
        if (byte == '\\') {
          complete(false);
        } else {
          parse_ = Parse::kString;
        }
        break;
      case Parse::kGround:
        break;
    }
  }
  // An unfinished sequence is held back whole until a later call completes it.
  if (parse_ == Parse::kGround) flush(bytes.size());
}

void VtermScreen::EraseInDefaultColours(std::string_view control) {
  VTermValue background{};
  // Read before the 49 below, which would replace the pen's background with the default.
  vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_BACKGROUND, &background);
  Write("\x1b[49m");
  Write(control);
  const VTermColor& colour = background.color;
  if (VTERM_COLOR_IS_DEFAULT_BG(&colour)) return;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    // Palette background 4, for instance, is put back as ESC [ 48;5;4 m.
    Write("\x1b[48;5;" + std::to_string(colour.indexed.idx) + "m");
  } else {
    Write("\x1b[48;2;" + std::to_string(colour.rgb.red) + ";" + std::to_string(colour.rgb.green) +
          ";" + std::to_string(colour.rgb.blue) + "m");
  }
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
    // Tested first because the default mark is a flag beside the colour's value: a default held as
    // RGB would otherwise come out as -2.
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
