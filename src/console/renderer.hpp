#pragma once

#include <array>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "console/terminal_size.hpp"
#include "console/text_screen.hpp"

namespace tokos {

// What a terminal paints where an erase or a scroll blanks cells: the current background colour
// (back_color_erase), or its own default colours, which may be anything, a white theme's too.
enum class EraseColours { kTerminalDefault, kCurrentBackground };

// Brings a terminal in line with a TextScreen: keeps a shadow of what the terminal shows and
// sends only the difference, as ECMA-48 sequences, choosing the cheapest cursor moves. Cells
// outside the screen's W x H box are never touched. It appends to a frame; the caller writes
// the frame once per operation.
class Renderer {
 public:
  // On a terminal that erases in its default colours every blank of the box is written.
  Renderer(TerminalSize size, EraseColours erase);

  // The bytes that make the terminal show `screen`, given what changed since the last frame.
  void Render(const TextScreen& screen, const ChangeLog& changes, std::string& frame);
  // The cursor is shown only while a line is read and at the end.
  void ShowCursor(const TextScreen& screen, std::string& frame);
  void HideCursor(std::string& frame);
  // Puts back what the renderer set for its own use and shows the cursor where the screen has it.
  void Finish(const TextScreen& screen, std::string& frame);
  // Before the next program takes the terminal: the scroll region put back, the cursor where the
  // screen has it (still hidden), and for a program not built on this runtime the colours too.
  void PrepareHandOver(const TextScreen& screen, bool foreign, std::string& frame);
  // A next program's renderer: the terminal shows exactly `screen`, as the previous one left it.
  void AdoptShown(const TextScreen& screen);
  // After a resize nothing is known of what the terminal shows; the next frame repaints.
  void Resize(TerminalSize size);

  bool CursorShown() const { return cursor_wanted_; }
  bool ScrollRegionSet() const { return region_set_; }

 private:
  using Cells = std::array<Cell, kMaxRows * kMaxColumns>;
  void Prepare(std::string& frame);
  void ClearRows(const TextScreen& screen, int last_row, std::string& frame);
  void Scroll(const TextScreen& screen, int count, std::string& frame);
  void PaintRow(const TextScreen& screen, int row, std::string& frame);
  void MoveTo(int row, int column, std::string& frame);
  void PlaceVisibleCursor(const TextScreen& screen, std::string& frame);
  int RewriteCost(int row, int from, int to) const;
  int VisibleRows(const TextScreen& screen) const;
  int VisibleColumns(const TextScreen& screen) const;
  Cell& Shadow(int row, int column);

  GlyphEncoder glyphs_;
  TerminalSize size_;
  bool erase_paints_black_;  // whether an erase or a scroll may make the box's blanks
  Cells shadow_;
  std::optional<CursorPosition> cursor_;  // where the terminal's cursor is, when known
  bool drawn_ = false;                    // anything sent at all
  bool pen_set_ = false;
  bool cursor_wanted_ = false;  // shown while a line is read
  bool cursor_hidden_ = false;  // what the terminal does now
  bool region_set_ = false;
  bool region_reset_owed_ = false;
  bool repaint_owed_ = false;
};

}  // namespace tokos
