#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace tokos::test {

// A real terminal emulator (libvterm) that reads what the program sent and gives back the
// screen cell by cell.
class VtermScreen {
 public:
  struct CellView {
    char32_t character = U' ';
    int foreground = -1;  // palette index, -1 for the terminal's default colour
    int background = -1;
  };

  VtermScreen(int rows, int columns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  CellView Cell(int row, int column) const;  // 1-based
  // The characters of a row as UTF-8, trailing blanks kept.
  std::string Row(int row) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  void Resize(int rows, int columns);

 private:
  static int OnTermProp(int prop, void* value, void* user);
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool cursor_visible_ = true;
};

// UTF-8 of one code point.
std::string Utf8(char32_t code_point);

}  // namespace tokos::test
