#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace tokos::test {

// What kind of terminal libvterm plays.
struct VtermKind {
  // libvterm erases in the current background; false makes it erase, scroll and insert in its
  // default colours instead, as a terminal without back_color_erase does. (A scroll made by a
  // wrap at the bottom margin still takes the current background: the program never makes one.)
  bool erase_paints_background = true;
  // The default colours of a light theme, black on white.
  bool light = false;
};

// A real terminal emulator (libvterm) that reads what the program sent and gives back the
// screen cell by cell.
class VtermScreen {
 public:
  struct CellView {
    char32_t character = U' ';
    int foreground = -1;  // palette index, -1 for the terminal's default colour
    int background = -1;
  };

  VtermScreen(int rows, int columns, VtermKind kind = {});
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
  void FeedErasingInDefaultColours(std::string_view bytes);
  void EraseInDefaultColours(std::string_view control);
  void Write(std::string_view bytes);

  enum class Parse { kGround, kEscape, kCsi, kString, kStringEscape };
  VtermKind kind_;
  Parse parse_ = Parse::kGround;
  std::string sequence_;  // an escape sequence not yet complete
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool cursor_visible_ = true;
};

// UTF-8 of one code point.
std::string Utf8(char32_t code_point);

}  // namespace tokos::test
