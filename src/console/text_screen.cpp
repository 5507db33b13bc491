/*
 * Keeps a grid of character cells with a cursor, and logs what changed so that a renderer can send
 * only the difference. Text is split into runs of plain characters, stored up to the row's end,
 * and control codes, acted on one by one. Both share the cursor, an owed wrap and the change log.
 * Every move past the window's last row, Height() - 1, ends in ScrollWindow, which shifts cells
 * and log together; the row below the window never scrolls.
 */
#include "console/text_screen.hpp"

#include <algorithm>

#include "console/codes.hpp"

namespace tokos {

using namespace code;

int TextScreen::ColumnsFor(int terminal_columns) {
  // 40 columns are used from 40 up to kMaxColumns - 1; a terminal narrower than 40 gets
  // kMaxColumns, like a wide one.
  return terminal_columns >= 40 && terminal_columns < kMaxColumns ? 40 : kMaxColumns;
}

TextScreen::TextScreen(int columns) : width_(columns == 40 ? 40 : kMaxColumns) {}

std::string TextScreen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= width_; ++column) {
    text.push_back(static_cast<char>(At(row, column).character));
  }
  return text;
}

void TextScreen::Clear() {
  for (int row = 1; row <= kMaxRows; ++row) MakeBlank(&cells_[Index(row, 1)], kMaxColumns);
  cursor_ = {1, 1};
  wrap_pending_ = false;
  // Earlier scrolls and writes are gone with what they drew.
  changes_ = {};
  changes_.cleared = true;
}

ErrorNumber TextScreen::PlaceCursor(std::optional<std::int16_t> row,
                                    std::optional<std::int16_t> column) {
  // Both arguments are checked before anything is stored, so a refused call leaves the cursor and
  // an owed wrap as they were. Row Height() is allowed here, though cursor codes and wraps do not
  // lead down to it.
  if (row && (*row < 1 || *row > Height())) return kBadArgument;
  if (column && (*column < 1 || *column > width_)) return kBadArgument;
  if (row) cursor_.row = *row;
  if (column) {
    cursor_.column = *column;
  } else if (wrap_pending_) {
    // The owed wrap belonged to the row left behind: the cursor stands where that wrap would
    // have put it, at column 1, on the row asked for.
    cursor_.column = 1;
  }
  wrap_pending_ = false;
  return kNoError;
}

void TextScreen::WriteText(std::string_view text) {
  const int length = static_cast<int>(text.size());
  // A text too long for the rest of the row, but not for a whole one, starts on a new row: at
  // column 75 of 80, 6 characters stay and 7 move down. With a wrap owed EmitText already takes
  // the next row, and a NewLine as well would skip one.
  if (!wrap_pending_ && cursor_.column + length - 1 > width_ && length <= width_) NewLine();
  EmitText(text);
}

void TextScreen::EmitChar(std::uint8_t byte) {
  const char character = static_cast<char>(byte);
  EmitText(std::string_view(&character, 1));
}

void TextScreen::NewLine() { EmitChar(kCarriageReturn); }

void TextScreen::EmitText(std::string_view text) {
  if (text.empty()) return;
  // The owed wrap is paid before any byte, a control code too, takes effect; an empty text leaves
  // it owed.
  if (wrap_pending_) {
    wrap_pending_ = false;
    NextRow();
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (ActsOnScreen(byte)) {
      Act(byte, i + 1 == text.size());
      ++i;
      continue;
    }
    i += PutCharacters(text.substr(i));
  }
}

void TextScreen::Act(std::uint8_t code, bool last_of_text) {
  switch (code) {
    case kBell:
      ++tones_;
      break;
    case kTab: {
      // Stops are at columns 1, 9, 17 and so on: from column 8 one blank is written, from column 9
      // eight.
      const int stop = cursor_.column + 8 - ((cursor_.column - 1) % 8);
      const int blanks = std::min(stop, width_ + 1) - cursor_.column;
      MakeBlank(&cells_[Index(cursor_.row, cursor_.column)], blanks);
      EndRun(blanks, last_of_text);
      break;
    }
    case kLineFeed:
    case kCarriageReturn:
      NextRow();
      break;
    case kHome:
      cursor_ = {1, 1};
      break;
    case kFormFeed:
      Clear();
      break;
    case kCursorRight:
      if (cursor_.column < width_) {
        ++cursor_.column;
      } else if (cursor_.row + 1 < Height()) {
        cursor_ = {cursor_.row + 1, 1};
      }
      break;
    case kCursorLeft:
      if (cursor_.column > 1) {
        --cursor_.column;
      } else if (cursor_.row > 1) {
        cursor_ = {cursor_.row - 1, width_};
      }
      break;
    case kCursorUp:
      if (cursor_.row > 1) --cursor_.row;
      break;
    case kCursorDown:
      if (cursor_.row < Height() - 1) ++cursor_.row;
      break;
    default:
      break;  // a character: put with the others of its run
  }
}

void TextScreen::TabTo(std::int16_t column) {
  // Columns past the width wrap round: at width 40, 41 becomes 1 and 80 becomes 40.
  const int target = column <= 0 || column >= 257 ? 1 : ((column - 1) % width_) + 1;
  if (wrap_pending_) {
    wrap_pending_ = false;
    NextRow();
  }
  if (target < cursor_.column) NewLine();
  if (cursor_.column < target) {
    MarkWritten(cursor_.row, cursor_.column, target - 1);
    MakeBlank(&cells_[Index(cursor_.row, cursor_.column)], target - cursor_.column);
    cursor_.column = target;
  }
}

void TextScreen::Adopt(const std::array<Cell, kMaxRows * kMaxColumns>& cells, CursorPosition cursor,
                       bool wrap_pending) {
  cells_ = cells;
  cursor_ = cursor;
  wrap_pending_ = wrap_pending;
  // An empty log, since adopted cells count as already shown.
  changes_ = {};
}

ChangeLog TextScreen::TakeChanges() {
  ChangeLog taken = changes_;
  changes_ = {};
  return taken;
}

std::size_t TextScreen::PutCharacters(std::string_view text) {
  const auto room = std::min(text.size(), static_cast<std::size_t>(width_ - cursor_.column + 1));
  Cell* const cells = &cells_[Index(cursor_.row, cursor_.column)];
  std::size_t count = 0;
  for (; count < room; ++count) {
    const auto character = static_cast<std::uint8_t>(text[count]);
    if (ActsOnScreen(character)) break;
    cells[count] = Cell{character, kAttribute};
  }
  // Only after the cells are stored, as EndRun may scroll and must take them along.
  EndRun(static_cast<int>(count), count == text.size());
  return count;
}

void TextScreen::EndRun(int count, bool ends_text) {
  if (count == 0) return;
  const int first = cursor_.column;
  const int last = first + count - 1;
  MarkWritten(cursor_.row, first, last);
  if (last < width_) {
    cursor_.column = last + 1;
  } else if (cursor_.row <= Height() - 2) {
    cursor_ = {cursor_.row + 1, 1};
  } else if (ends_text) {
    // On the two bottom rows the move to the next row needs a scroll; it is owed until more
    // is written, so a text that exactly fills row H-1 leaves the screen still.
    cursor_ = {Height() - 1, width_};
    // The cursor stays on the last column meanwhile; EmitText, TabTo or PlaceCursor settles the
    // wrap.
    wrap_pending_ = true;
  } else {
    NextRow();
  }
}

void TextScreen::NextRow() {
  if (cursor_.row < Height() - 1) {
    cursor_ = {cursor_.row + 1, 1};
    return;
  }
  ScrollWindow();
  cursor_ = {Height() - 1, 1};
}

void TextScreen::ScrollWindow() {
  const int window_rows = Height() - 1;
  const auto row_start = [this](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  };
  std::copy(row_start(2), row_start(window_rows + 1), cells_.begin());
  auto& written = changes_.written;
  // The written spans move up with their rows, so the log names rows as they stand after the
  // scrolls. With Height() 25, row 24's span becomes row 23's and row 25's stays.
  std::copy(written.begin() + 1, written.begin() + window_rows, written.begin());
  written[static_cast<std::size_t>(window_rows - 1)] = {};
  BlankRow(window_rows);
  ++changes_.scrolls;
}

void TextScreen::BlankRow(int row) {
  MakeBlank(&cells_[Index(row, 1)], kMaxColumns);
  MarkWritten(row, 1, width_);
}

}  // namespace tokos
