#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/error_number.hpp"

namespace tokos {

inline constexpr int kMaxColumns = 80;
inline constexpr int kMaxRows = 25;
inline constexpr std::uint8_t kAttribute = 7;  // light grey on black: every cell the screen makes
// A cell the program has not written since it started: the display still shows what it showed.
inline constexpr std::uint8_t kAsFound = 0;
inline constexpr std::uint8_t kBlank = ' ';

// Without initialisers of its own: an array of cells made with {} is all zero bytes, the cells
// as found, which costs a start one fill and no more.
struct Cell {
  std::uint8_t character;
  std::uint8_t attribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};
inline constexpr Cell kAsFoundCell{0, kAsFound};
inline constexpr Cell kBlankCell{kBlank, kAttribute};
// A whole row of blanks: rows are blanked from it and compared with it in one piece.
inline constexpr std::array<Cell, kMaxColumns> kBlankRow = [] {
  std::array<Cell, kMaxColumns> row{};
  row.fill(kBlankCell);
  return row;
}();
// Makes `count` cells from `first` on blanks, within one row.
inline void MakeBlank(Cell* first, int count) { std::copy_n(kBlankRow.begin(), count, first); }

struct CursorPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// The columns of one row written since the change log was last taken; empty when none.
struct ColumnSpan {
  int first = kMaxColumns + 1;
  int last = 0;
  bool Empty() const { return first > last; }
  void Add(int from, int to) {
    first = std::min(first, from);
    last = std::max(last, to);
  }
  friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

// What the screen did since the log was last taken: a clear, then a number of window scrolls
// (both of which a terminal can do by itself), and, counted after them, the cells written row
// by row: a row written and then scrolled up is marked on the row it now stands on.
struct ChangeLog {
  bool cleared = false;
  int scrolls = 0;
  std::array<ColumnSpan, kMaxRows> written{};
  const ColumnSpan& Written(int row) const { return written[static_cast<std::size_t>(row - 1)]; }
};

// The program's one output device as a pure model: W x H cells, the cursor and WrapPending.
// Rows 1 to H-1 scroll; row H never does. It does no I/O; the renderer reads its change log.
class TextScreen {
 public:
  // Geometry as the terminal gives it: 80 columns or more make 80 x 25, 40 to 79 make 40 x 25,
  // and a terminal too narrow for either (or of unknown size) keeps the 80 x 25 it is made for.
  static int ColumnsFor(int terminal_columns);

  explicit TextScreen(int columns = kMaxColumns);

  int Width() const { return width_; }
  int Height() const { return kMaxRows; }
  CursorPosition Cursor() const { return cursor_; }
  bool WrapPending() const { return wrap_pending_; }
  const Cell& At(int row, int column) const { return cells_[Index(row, column)]; }
  std::string RowText(int row) const;  // the characters of one row, for tests and tools

  void Clear();
  [[nodiscard]] ErrorNumber PlaceCursor(std::optional<std::int16_t> row,
                                        std::optional<std::int16_t> column);
  // The fit rule and the write; the break look belongs to the console around the model.
  void WriteText(std::string_view text);
  void EmitText(std::string_view text);
  void EmitChar(std::uint8_t byte);
  void NewLine();
  void TabTo(std::int16_t column);

  ChangeLog TakeChanges();
  // The bell codes written since they were last taken.
  int TakeTones() { return std::exchange(tones_, 0); }

  // Takes over a screen as a previous program left it.
  void Adopt(const std::array<Cell, kMaxRows * kMaxColumns>& cells, CursorPosition cursor,
             bool wrap_pending);
  // Row r occupies cells [(r-1)*kMaxColumns, (r-1)*kMaxColumns + Width()).
  const std::array<Cell, kMaxRows * kMaxColumns>& Cells() const { return cells_; }

 private:
  static std::size_t Index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kMaxColumns + (column - 1));
  }
  void NextRow();
  void ScrollWindow();
  // Puts the characters from the start of `text` on, up to its first code or the end of the
  // cursor's row, and returns how many.
  std::size_t PutCharacters(std::string_view text);
  // Marks the `count` cells written from the cursor on and moves it past them; `ends_text` when
  // the last of them is the last byte of the text.
  void EndRun(int count, bool ends_text);
  void Act(std::uint8_t code, bool last_of_text);
  void BlankRow(int row);
  void MarkWritten(int row, int from, int to) {
    changes_.written[static_cast<std::size_t>(row - 1)].Add(from, to);
  }

  int width_;
  std::array<Cell, kMaxRows * kMaxColumns> cells_{};
  CursorPosition cursor_{};
  bool wrap_pending_ = false;
  ChangeLog changes_{};
  int tones_ = 0;
};

}  // namespace tokos
