#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace tokos::sequence {

// Every control sequence the program sends stands here: ECMA-48, with the DEC private modes and
// the scroll region that xterm and the other terminals share.

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// Attribute 7, light grey on black: set explicitly, never the terminal's default colours.
inline constexpr std::string_view kPen = "\x1b[0;37;40m";
inline constexpr std::string_view kPenReset = "\x1b[m";
inline constexpr std::string_view kEraseDisplay = "\x1b[2J";
inline constexpr std::string_view kEraseToCursor =
    "\x1b[1J";  // from the top left, cursor's cell too
inline constexpr std::string_view kEraseFromCursor = "\x1b[J";  // to the end of the display
inline constexpr std::string_view kEraseLineFromCursor = "\x1b[K";
// At the bottom margin, scrolls the region by one.
inline constexpr std::string_view kIndex =
    "\x1b"
    "D";
inline constexpr std::string_view kRegionReset = "\x1b[r";
// Next line: column 1 of the row below, scrolling at the bottom as a line feed does, whatever
// the terminal's output modes make of carriage returns and line feeds.
inline constexpr std::string_view kNextLine =
    "\x1b"
    "E";
// For a signal handler, which can only write what stands ready: the cursor saved around the
// region reset (which homes it), then the colours and the cursor put back.
inline constexpr std::string_view kRestoreFromHandler =
    "\x1b"
    "7"
    "\x1b[r"
    "\x1b"
    "8"
    "\x1b[m"
    "\x1b[?25h";

// The final bytes of the CSI sequences with one count.
enum class Csi : char {
  kUp = 'A',
  kDown = 'B',
  kRight = 'C',
  kLeft = 'D',
  kColumn = 'G',
  kRow = 'd',
  kEraseCharacters = 'X',
};

inline void AppendNumber(std::string& frame, int number) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  frame.append(digits, result.ptr);
}

inline int Digits(int number) { return number >= 100 ? 3 : number >= 10 ? 2 : 1; }

// CSI n X, with n left out when it is 1, the default of the cursor and erase sequences.
inline int CsiCost(int count) { return 3 + (count == 1 ? 0 : Digits(count)); }
inline void AppendCsi(std::string& frame, int count, Csi final) {
  frame += "\x1b[";
  if (count != 1) AppendNumber(frame, count);
  frame += static_cast<char>(final);
}

// CSI row ; column H, with what is 1 left out.
inline int CupCost(int row, int column) {
  if (row == 1 && column == 1) return 3;
  return 3 + Digits(row) + (column == 1 ? 0 : 1 + Digits(column));
}
inline void AppendCup(std::string& frame, int row, int column) {
  frame += "\x1b[";
  if (row != 1 || column != 1) AppendNumber(frame, row);
  if (column != 1) {
    frame += ';';
    AppendNumber(frame, column);
  }
  frame += 'H';
}

// DECSTBM for rows 1 to `bottom`; it homes the cursor.
inline void AppendScrollRegion(std::string& frame, int bottom) {
  frame += "\x1b[1;";
  AppendNumber(frame, bottom);
  frame += 'r';
}

}  // namespace tokos::sequence
