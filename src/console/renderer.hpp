#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "console/terminal_size.hpp"
#include "console/text_screen.hpp"

namespace tokos {

// What a terminal paints where an erase or a scroll blanks cells: the current background colour
// (back_color_erase), or its own default colours, which may be anything, a white theme's too.
enum class EraseColours { kTerminalDefault, kCurrentBackground };

// What a line feed the renderer sends does, by the terminal's output modes: with the usual
// translation (ONLCR) it arrives as a carriage return and a line feed, two bytes on the line;
// without output processing it only moves down. Where neither is known it is not used.
enum class LineFeed { kNotUsed, kDown, kNewLine };

// Brings a terminal in line with a TextScreen: keeps a shadow of what the terminal shows and
// sends only the difference, as ECMA-48 sequences, choosing the cheapest cursor moves. Cells
// outside the screen's W x H box are never touched. It appends to a frame; the caller writes
// the frame when the program is about to wait. Only the rows the change log marks are looked
// at; where the terminal erases in the current background a blank end of a row or of the screen
// is one erase.
class Renderer {
 public:
  // On a terminal that erases in its default colours every blank of the box is written.
  Renderer(TerminalSize size, EraseColours erase, LineFeed line_feed = LineFeed::kDown);

  // The bytes that make the terminal show `screen`, given what changed since the last frame.
  void Render(const TextScreen& screen, const ChangeLog& changes, std::string& frame);
  // The cursor is shown only while a line is read and at the end.
  void ShowCursor(const TextScreen& screen, std::string& frame);
  void HideCursor(std::string& frame);
  // As it was made: what the terminal paints the blanks of an erase or a scroll with.
  EraseColours Erase() const {
    return erase_paints_black_ ? EraseColours::kCurrentBackground : EraseColours::kTerminalDefault;
  }
  // Puts back what the renderer set for its own use, shows the cursor where the screen has it,
  // and takes it on to column 1 of a row of its own (EndOnARowOfItsOwn).
  void Finish(const TextScreen& screen, std::string& frame);
  // What the shell writes next starts where the cursor is left: the bytes that take it from
  // where the screen has it to column 1 of a row of its own, as the shell's own output would go
  // on, scrolling at the bottom; none on a row that shows nothing, where it is at column 1.
  std::string_view EndOnARowOfItsOwn(const TextScreen& screen) const;
  // For an end without a last frame, after the terminal is put back with the cursor where this
  // frame left it: the move to where the screen has the cursor, and on to a row of its own.
  std::string EndRowAfterThisFrame(const TextScreen& screen) const;
  // Before the next program takes the terminal: the scroll region put back and the cursor where
  // the screen has it, still hidden; for a program not built on this runtime, all that Finish
  // puts back, the cursor left where the screen has it.
  void PrepareHandOver(const TextScreen& screen, bool foreign, std::string& frame);
  // A next program's renderer: the terminal shows exactly `screen`, as the previous one left it.
  void AdoptShown(const TextScreen& screen);
  // After a resize nothing is known of what the terminal shows; the next frame repaints.
  void Resize(TerminalSize size);

  bool CursorShown() const { return cursor_wanted_; }
  bool ScrollRegionSet() const { return region_set_; }

 private:
  using Cells = std::array<Cell, kMaxRows * kMaxColumns>;
  // The cheapest way along a row, and then the cheapest move: down or up first, then along.
  struct Horizontal {
    enum class How : std::uint8_t {
      kNone,
      kRelative,
      kAbsolute,
      kBackspaces,
      kReturn,
      kReturnRelative,
      kRewrite,
      kReturnRewrite
    } how = How::kNone;
    int cost = 0;
  };
  struct Move {
    bool cup = true;
    enum class Vertical : std::uint8_t {
      kNone,
      kRelative,
      kAbsolute,
      kLineFeeds
    } vertical = Vertical::kNone;
    Horizontal horizontal{};
    int cost = 0;
  };

  void Prepare(std::string& frame);
  bool ShadowBlank(const TextScreen& screen, int last_row) const;
  void ClearRows(const TextScreen& screen, int last_row, std::string& frame);
  // False when the terminal could not scroll by itself, and the window is to be painted.
  bool Scroll(const TextScreen& screen, int count, std::string& frame);
  void PaintRow(const TextScreen& screen, int row, ColumnSpan span, std::string& frame);
  // The columns of a row's span whose cells are to be written: the screen has them (they are not
  // as found) and the terminal shows something else. Found in one pass, and then run by run.
  class Differing {
   public:
    // The columns of `span` whose cell in the row `wanted` is not as found and differs from the
    // row `shown`.
    static Differing Of(ColumnSpan span, const Cell* wanted, const Cell* shown);
    // The first column from `from` on that differs, or that does not; kMaxColumns + 1 for none.
    int NextFrom(int from) const { return Find(from, true); }
    int NextSameFrom(int from) const { return Find(from, false); }

   private:
    static constexpr int kWordBits = 64;
    int Find(int from, bool differs) const;
    std::array<std::uint64_t, (kMaxColumns + kWordBits - 1) / kWordBits> bits_{};
  };
  Differing DifferingIn(const TextScreen& screen, int row, ColumnSpan span) const;
  // Writes a run: its cells as the screen has them, and those the screen leaves as found as the
  // terminal shows them, which the shadow keeps.
  void WriteRun(const TextScreen& screen, int row, int from, int to, std::string& frame);
  // Writes the cells over again as the terminal shows them.
  void AppendShown(int row, int from, int to, std::string& frame) const;
  // The last column of the run of cells to write from `start`: the cells that differ, and those
  // between them that cost less to write over again than to move across.
  int RunEnd(const Differing& differing, int row, int start) const;
  // Where an erase to the end of the row would make enough of the span's blanks, if anywhere.
  int BlankTail(const TextScreen& screen, int row, const ColumnSpan& span) const;
  bool BlankBelow(const TextScreen& screen, int row) const;
  void EraseTail(const TextScreen& screen, int row, int from, std::string& frame);
  Horizontal PlanHorizontal(int row, int from, int to) const;
  Move PlanMove(int row, int column) const;
  void MoveTo(int row, int column, std::string& frame);
  void PlaceVisibleCursor(const TextScreen& screen, std::string& frame);
  // Everything this program set put back, the cursor shown where the screen has it; false when
  // nothing was ever drawn, and there is nothing to put back.
  bool PutBack(const TextScreen& screen, std::string& frame);
  void PutRegionBack(std::string& frame);
  void PutPenBack(std::string& frame);
  void PutCursorOn(std::string& frame);
  int RewriteCost(int row, int from, int to) const;
  int VisibleRows(const TextScreen& screen) const;
  int VisibleColumns(const TextScreen& screen) const;
  Cell& Shadow(int row, int column);
  const Cell& Shadow(int row, int column) const;

  TerminalSize size_;
  bool erase_paints_black_;  // whether an erase or a scroll may make the box's blanks
  LineFeed line_feed_;
  Cells shadow_{};
  std::optional<CursorPosition> cursor_;  // where the terminal's cursor is, when known
  bool drawn_ = false;                    // anything sent at all
  bool pen_set_ = false;
  // The terminal may still show this program's colours, or a previous one's of the set, though
  // they are no longer known to be set: they are put back all the same at the end.
  bool pen_reset_owed_ = false;
  bool cursor_wanted_ = false;  // shown while a line is read
  // What the terminal's cursor does now; unknown after a resize or a continue, when the shell
  // may have changed it.
  enum class CursorOnTerminal { kShown, kHidden };
  std::optional<CursorOnTerminal> cursor_on_terminal_ = CursorOnTerminal::kShown;
  bool region_set_ = false;
  bool region_reset_owed_ = false;
  bool repaint_owed_ = false;
  bool on_a_row_of_its_own_ = false;  // the end has left the cursor there
};

}  // namespace tokos
