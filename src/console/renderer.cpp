#include "console/renderer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace tokos {

namespace {

// Every control sequence the program sends stands here.
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPen =
    "\x1b[0;37;40m";  // attribute 7, never the terminal's default colours
constexpr std::string_view kPenReset = "\x1b[m";
constexpr std::string_view kEraseDisplay = "\x1b[2J";
constexpr std::string_view kEraseToCursor = "\x1b[1J";
constexpr std::string_view kIndex =
    "\x1b"
    "D";  // at the bottom margin: scroll the region by one
constexpr std::string_view kRegionReset = "\x1b[r";
constexpr int kNever = std::numeric_limits<int>::max() / 4;

void AppendNumber(std::string& frame, int number) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  frame.append(digits, result.ptr);
}

int Digits(int number) { return number >= 100 ? 3 : number >= 10 ? 2 : 1; }

// CSI n X, with n left out when it is 1, the default of the cursor and erase sequences.
int CsiCost(int count) { return 3 + (count == 1 ? 0 : Digits(count)); }
void AppendCsi(std::string& frame, int count, char final) {
  frame += "\x1b[";
  if (count != 1) AppendNumber(frame, count);
  frame += final;
}

int CupCost(int row, int column) {
  if (row == 1 && column == 1) return 3;
  return 3 + Digits(row) + (column == 1 ? 0 : 1 + Digits(column));
}
void AppendCup(std::string& frame, int row, int column) {
  frame += "\x1b[";
  if (row != 1 || column != 1) AppendNumber(frame, row);
  if (column != 1) {
    frame += ';';
    AppendNumber(frame, column);
  }
  frame += 'H';
}

}  // namespace

Renderer::Renderer(TerminalSize size, EraseColours erase)
    : size_(size), erase_paints_black_(erase == EraseColours::kCurrentBackground) {
  shadow_.fill(kAsFoundCell);
}

Cell& Renderer::Shadow(int row, int column) {
  return shadow_[static_cast<std::size_t>((row - 1) * kMaxColumns + (column - 1))];
}

int Renderer::VisibleRows(const TextScreen& screen) const {
  return std::min(screen.Height(), size_.rows);
}

int Renderer::VisibleColumns(const TextScreen& screen) const {
  return std::min(screen.Width(), size_.columns);
}

void Renderer::Resize(TerminalSize size) {
  size_ = size;
  shadow_.fill(kAsFoundCell);
  cursor_.reset();
  // Nothing is known of the terminal's own state either: the colours and the cursor's
  // visibility are set again with the repaint.
  pen_set_ = false;
  cursor_hidden_ = false;
  if (region_set_) region_reset_owed_ = true;
  region_set_ = false;
  repaint_owed_ = true;
}

void Renderer::Prepare(std::string& frame) {
  drawn_ = true;
  if (region_reset_owed_) {
    frame += kRegionReset;
    region_reset_owed_ = false;
    cursor_ = CursorPosition{1, 1};
  }
  if (!cursor_wanted_ && !cursor_hidden_) {
    frame += kHideCursor;
    cursor_hidden_ = true;
  }
  if (!pen_set_) {
    frame += kPen;
    pen_set_ = true;
  }
}

void Renderer::Render(const TextScreen& screen, const ChangeLog& changes, std::string& frame) {
  const int rows = VisibleRows(screen);
  const int columns = VisibleColumns(screen);
  const auto window_blank = [&](int last_row) {
    for (int row = 1; row <= last_row; ++row) {
      for (int column = 1; column <= columns; ++column) {
        if (Shadow(row, column) != Cell{}) return false;
      }
    }
    return true;
  };
  if (repaint_owed_ || (changes.cleared && !window_blank(rows))) {
    ClearRows(screen, rows, frame);
    repaint_owed_ = false;
  }
  if (changes.scrolls > 0 && !window_blank(std::min(rows, screen.Height() - 1))) {
    Scroll(screen, changes.scrolls, frame);
  }
  for (int row = 1; row <= rows; ++row) PaintRow(screen, row, frame);
  if (cursor_wanted_) PlaceVisibleCursor(screen, frame);
}

void Renderer::ClearRows(const TextScreen& screen, int last_row, std::string& frame) {
  // Without back_color_erase the rows are not erased: the blanks are written over whatever
  // differs, as the rows are painted.
  if (!erase_paints_black_) return;
  Prepare(frame);
  const int columns = VisibleColumns(screen);
  if (size_.columns <= screen.Width()) {
    // Whole terminal rows lie in the box, so the display can be erased up to a point.
    if (last_row >= size_.rows) {
      frame += kEraseDisplay;
    } else {
      MoveTo(last_row, columns, frame);
      frame += kEraseToCursor;
    }
  } else {
    for (int row = 1; row <= last_row; ++row) {
      MoveTo(row, 1, frame);
      AppendCsi(frame, columns, 'X');
    }
  }
  std::fill_n(shadow_.begin(), static_cast<std::size_t>(last_row * kMaxColumns), Cell{});
}

void Renderer::Scroll(const TextScreen& screen, int count, std::string& frame) {
  const int window = screen.Height() - 1;
  // A scroll region spans whole terminal rows: exact only when the box is as wide as the
  // terminal and the region's rows all exist. Otherwise the moved rows are repainted.
  if (size_.columns != screen.Width() || size_.rows < screen.Height()) return;
  if (count >= window) {
    ClearRows(screen, window, frame);
    return;
  }
  Prepare(frame);
  if (!region_set_) {
    frame += "\x1b[1;";
    AppendNumber(frame, window);
    frame += 'r';
    region_set_ = true;
    cursor_ = CursorPosition{1, 1};  // setting the region homes the cursor
  }
  MoveTo(window, cursor_ ? cursor_->column : 1, frame);
  for (int i = 0; i < count; ++i) frame += kIndex;
  const auto row_start = [](int row) {
    return static_cast<std::ptrdiff_t>((row - 1) * kMaxColumns);
  };
  std::copy(shadow_.begin() + row_start(count + 1), shadow_.begin() + row_start(window + 1),
            shadow_.begin());
  // The rows the scroll brought in are blanks of the box only where the terminal erases in the
  // current background; elsewhere they are painted as rows still to be drawn.
  std::fill(shadow_.begin() + row_start(window - count + 1),
            shadow_.begin() + row_start(window + 1), erase_paints_black_ ? Cell{} : kAsFoundCell);
}

int Renderer::RewriteCost(int row, int from, int to) const {
  int cost = 0;
  for (int column = from; column <= to; ++column) {
    const Cell& cell = shadow_[static_cast<std::size_t>((row - 1) * kMaxColumns + (column - 1))];
    if (cell.attribute == kAsFound) return kNever;
    cost += static_cast<int>(glyphs_.Encode(cell.character).size());
  }
  return cost;
}

void Renderer::PaintRow(const TextScreen& screen, int row, std::string& frame) {
  const int columns = VisibleColumns(screen);
  const auto differs = [&](int column) {
    const Cell& wanted = screen.At(row, column);
    return wanted.attribute != kAsFound && wanted != Shadow(row, column);
  };
  int column = 1;
  while (column <= columns) {
    if (!differs(column)) {
      ++column;
      continue;
    }
    const int start = column;
    int end = column;
    for (;;) {
      while (end + 1 <= columns && differs(end + 1)) ++end;
      int next_change = end + 1;
      while (next_change <= columns && !differs(next_change)) ++next_change;
      if (next_change > columns) break;
      // Rewriting what the terminal already shows can be cheaper than a cursor move over it.
      if (RewriteCost(row, end + 1, next_change - 1) > CsiCost(next_change - end - 1)) break;
      end = next_change;
    }
    Prepare(frame);
    MoveTo(row, start, frame);
    for (int c = start; c <= end; ++c) {
      Cell& shown = Shadow(row, c);
      if (differs(c)) shown = screen.At(row, c);
      frame += glyphs_.Encode(shown.character);
    }
    // Writing the terminal's last column leaves its cursor waiting to wrap: position unknown.
    if (end == size_.columns) {
      cursor_.reset();
    } else {
      cursor_ = CursorPosition{row, end + 1};
    }
    column = end + 1;
  }
}

void Renderer::MoveTo(int row, int column, std::string& frame) {
  if (cursor_ && cursor_->row == row && cursor_->column == column) return;
  int best = CupCost(row, column);
  enum class Vertical { kNone, kRelative, kAbsolute } vertical = Vertical::kNone;
  enum class Horizontal {
    kNone,
    kRelative,
    kAbsolute,
    kBackspaces,
    kReturn,
    kReturnRelative,
    kRewrite,
    kReturnRewrite
  } horizontal = Horizontal::kNone;
  bool relative = false;
  if (cursor_) {
    const int from_row = cursor_->row;
    const int from_column = cursor_->column;
    int vertical_cost = 0;
    if (row != from_row) {
      const int rel = CsiCost(std::abs(row - from_row));
      const int abs = CsiCost(row);
      vertical = rel <= abs ? Vertical::kRelative : Vertical::kAbsolute;
      vertical_cost = std::min(rel, abs);
    }
    int horizontal_cost = kNever;
    const auto consider = [&](Horizontal how, int cost) {
      if (cost < horizontal_cost) {
        horizontal_cost = cost;
        horizontal = how;
      }
    };
    if (column == from_column) {
      consider(Horizontal::kNone, 0);
    } else {
      consider(Horizontal::kAbsolute, CsiCost(column));
      consider(Horizontal::kRelative, CsiCost(std::abs(column - from_column)));
      if (column < from_column) consider(Horizontal::kBackspaces, from_column - column);
      // Cells written over again take the pen the terminal has: only the screen's will do.
      if (column > from_column && pen_set_) {
        consider(Horizontal::kRewrite, RewriteCost(row, from_column, column - 1));
      }
      if (column == 1) {
        consider(Horizontal::kReturn, 1);
      } else {
        consider(Horizontal::kReturnRelative, 1 + CsiCost(column - 1));
        if (pen_set_) consider(Horizontal::kReturnRewrite, 1 + RewriteCost(row, 1, column - 1));
      }
    }
    relative = vertical_cost + horizontal_cost < best;
  }
  if (!relative) {
    AppendCup(frame, row, column);
  } else {
    const int from_row = cursor_->row;
    const int from_column = cursor_->column;
    if (vertical == Vertical::kRelative) {
      AppendCsi(frame, std::abs(row - from_row), row > from_row ? 'B' : 'A');
    } else if (vertical == Vertical::kAbsolute) {
      AppendCsi(frame, row, 'd');
    }
    const auto rewrite = [&](int from, int to) {
      for (int c = from; c <= to; ++c) frame += glyphs_.Encode(Shadow(row, c).character);
    };
    switch (horizontal) {
      case Horizontal::kNone:
        break;
      case Horizontal::kAbsolute:
        AppendCsi(frame, column, 'G');
        break;
      case Horizontal::kRelative:
        AppendCsi(frame, std::abs(column - from_column), column > from_column ? 'C' : 'D');
        break;
      case Horizontal::kBackspaces:
        frame.append(static_cast<std::size_t>(from_column - column), '\b');
        break;
      case Horizontal::kReturn:
        frame += '\r';
        break;
      case Horizontal::kReturnRelative:
        frame += '\r';
        AppendCsi(frame, column - 1, 'C');
        break;
      case Horizontal::kRewrite:
        rewrite(from_column, column - 1);
        break;
      case Horizontal::kReturnRewrite:
        frame += '\r';
        rewrite(1, column - 1);
        break;
    }
  }
  cursor_ = CursorPosition{row, column};
}

void Renderer::PlaceVisibleCursor(const TextScreen& screen, std::string& frame) {
  const CursorPosition at = screen.Cursor();
  MoveTo(std::min(at.row, VisibleRows(screen)), std::min(at.column, VisibleColumns(screen)), frame);
}

void Renderer::ShowCursor(const TextScreen& screen, std::string& frame) {
  cursor_wanted_ = true;
  Prepare(frame);
  PlaceVisibleCursor(screen, frame);
  if (cursor_hidden_) {
    frame += kShowCursor;
    cursor_hidden_ = false;
  }
}

void Renderer::HideCursor(std::string& frame) {
  cursor_wanted_ = false;
  if (!cursor_hidden_) {
    frame += kHideCursor;
    cursor_hidden_ = true;
  }
}

void Renderer::PrepareHandOver(const TextScreen& screen, bool foreign, std::string& frame) {
  if (region_set_) {
    frame += kRegionReset;
    region_set_ = false;
    cursor_ = CursorPosition{1, 1};
  }
  // The cursor move may write cells over again, in the screen's colours: the pen goes last.
  PlaceVisibleCursor(screen, frame);
  if (foreign && pen_set_) {
    frame += kPenReset;
    pen_set_ = false;
  }
}

void Renderer::AdoptShown(const TextScreen& screen) {
  shadow_ = screen.Cells();
  cursor_ = screen.Cursor();
  cursor_hidden_ = true;
  drawn_ = true;
}

void Renderer::Finish(const TextScreen& screen, std::string& frame) {
  if (!drawn_) return;  // nothing was ever sent: the terminal is as it was found
  if (region_set_) {
    frame += kRegionReset;
    region_set_ = false;
    cursor_ = CursorPosition{1, 1};
  }
  cursor_wanted_ = true;
  // The cursor move may write cells over again, in the screen's colours: the pen goes last.
  PlaceVisibleCursor(screen, frame);
  if (pen_set_) {
    frame += kPenReset;
    pen_set_ = false;
  }
  if (cursor_hidden_) {
    frame += kShowCursor;
    cursor_hidden_ = false;
  }
}

}  // namespace tokos
