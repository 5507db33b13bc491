#include "console/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/control_sequences.hpp"

namespace tokos {

namespace {

using namespace sequence;

constexpr int kNever = std::numeric_limits<int>::max() / 4;

// A run of blanks to make is left to painting cell by cell below this many cells: an erase
// with the move to it costs at least as much.
constexpr int kLeastErase = 5;

bool AllBlank(const Cell& first, int count) {
  return std::memcmp(&first, kBlankRow.data(), static_cast<std::size_t>(count) * sizeof(Cell)) == 0;
}

}  // namespace

Renderer::Renderer(TerminalSize size, EraseColours erase, LineFeed line_feed)
    : size_(size),
      erase_paints_black_(erase == EraseColours::kCurrentBackground),
      line_feed_(line_feed) {}

Cell& Renderer::Shadow(int row, int column) {
  return shadow_[static_cast<std::size_t>((row - 1) * kMaxColumns + (column - 1))];
}

const Cell& Renderer::Shadow(int row, int column) const {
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
  if (pen_set_) pen_reset_owed_ = true;
  pen_set_ = false;
  cursor_on_terminal_.reset();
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
  // Hidden while the rows are drawn, unless it is known to be shown for a line being read. After
  // a resize or a continue nothing is known of it: another program may have hidden or shown it.
  if (cursor_on_terminal_ != CursorOnTerminal::kHidden &&
      (!cursor_wanted_ || !cursor_on_terminal_)) {
    frame += kHideCursor;
    cursor_on_terminal_ = CursorOnTerminal::kHidden;
  }
  if (!pen_set_) {
    frame += kPen;
    pen_set_ = true;
  }
}

bool Renderer::ShadowBlank(const TextScreen& screen, int last_row) const {
  const int columns = VisibleColumns(screen);
  for (int row = 1; row <= last_row; ++row) {
    if (!AllBlank(Shadow(row, 1), columns)) return false;
  }
  return true;
}

void Renderer::Render(const TextScreen& screen, const ChangeLog& changes, std::string& frame) {
  const int rows = VisibleRows(screen);
  const int window = screen.Height() - 1;
  // Which rows may differ from what the terminal shows: those written since the last frame;
  // every row after a repaint, or after a clear where the terminal showed something and could
  // not erase it (a clear met by a blank or erased terminal leaves only the cells written since
  // to differ); the window's rows when it moved without the terminal.
  bool every_row = repaint_owed_;
  bool every_window_row = false;
  if (repaint_owed_ || (changes.cleared && !ShadowBlank(screen, rows))) {
    ClearRows(screen, rows, frame);
    every_row = repaint_owed_ || !erase_paints_black_;
    repaint_owed_ = false;
  }
  if (changes.scrolls > 0) {
    // Where the terminal's window shows nothing there is nothing to scroll, but rows may have
    // come up from below what the terminal shows.
    every_window_row =
        ShadowBlank(screen, std::min(rows, window)) || !Scroll(screen, changes.scrolls, frame);
  }
  const int columns = VisibleColumns(screen);
  for (int row = 1; row <= rows; ++row) {
    const bool whole = every_row || (every_window_row && row <= window);
    const ColumnSpan written = changes.Written(row);
    const ColumnSpan span =
        whole ? ColumnSpan{1, columns} : ColumnSpan{written.first, std::min(written.last, columns)};
    if (!span.Empty()) PaintRow(screen, row, span, frame);
  }
  if (cursor_wanted_) {
    PlaceVisibleCursor(screen, frame);
    PutCursorOn(frame);
  }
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
      AppendCsi(frame, columns, Csi::kEraseCharacters);
    }
  }
  for (int row = 1; row <= last_row; ++row) MakeBlank(&Shadow(row, 1), kMaxColumns);
}

bool Renderer::Scroll(const TextScreen& screen, int count, std::string& frame) {
  const int window = screen.Height() - 1;
  // A scroll region spans whole terminal rows: exact only when the box is as wide as the
  // terminal and the region's rows all exist. Otherwise the moved rows are repainted.
  if (size_.columns != screen.Width() || size_.rows < screen.Height()) return false;
  if (count >= window) {
    ClearRows(screen, window, frame);
    return erase_paints_black_;
  }
  Prepare(frame);
  if (!region_set_) {
    AppendScrollRegion(frame, window);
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
            shadow_.begin() + row_start(window + 1),
            erase_paints_black_ ? kBlankCell : kAsFoundCell);
  return true;
}

int Renderer::RewriteCost(int row, int from, int to) const {
  int cost = 0;
  for (int column = from; column <= to; ++column) {
    const Cell& cell = Shadow(row, column);
    if (cell.attribute == kAsFound) return kNever;
    cost += kGlyphs.Length(cell.character);
  }
  return cost;
}

int Renderer::BlankTail(const TextScreen& screen, int row, const ColumnSpan& span) const {
  // Only a terminal that erases in the current background makes the box's blanks by erasing,
  // and only where its rows end where the box does.
  if (!erase_paints_black_ || size_.columns > screen.Width()) return kNever;
  // Where the terminal shows the span blank there is nothing to erase.
  if (AllBlank(Shadow(row, span.first), span.last - span.first + 1)) return kNever;
  const int columns = VisibleColumns(screen);
  int tail = columns + 1;
  while (tail > 1 && screen.At(row, tail - 1) == kBlankCell) --tail;
  // From the first cell of the tail that the terminal does not already show blank.
  while (tail <= columns && Shadow(row, tail) == kBlankCell) ++tail;
  if (tail > span.last) return kNever;
  // Worth the erase and the move to it only for enough blanks to make in the span.
  int to_blank = 0;
  for (int column = span.first; column <= span.last; ++column) {
    if (screen.At(row, column) == kBlankCell && Shadow(row, column) != kBlankCell) ++to_blank;
  }
  return to_blank >= kLeastErase ? tail : kNever;
}

bool Renderer::BlankBelow(const TextScreen& screen, int row) const {
  if (size_.rows > screen.Height()) return false;  // rows below the box are not ours to erase
  const int columns = VisibleColumns(screen);
  for (int below = row + 1; below <= VisibleRows(screen); ++below) {
    if (!AllBlank(screen.At(below, 1), columns)) return false;
  }
  return true;
}

void Renderer::EraseTail(const TextScreen& screen, int row, int from, std::string& frame) {
  Prepare(frame);
  MoveTo(row, from, frame);
  const int columns = VisibleColumns(screen);
  int last_row = row;
  if (BlankBelow(screen, row)) {
    frame += kEraseFromCursor;
    last_row = VisibleRows(screen);
  } else {
    frame += kEraseLineFromCursor;
  }
  for (int r = row; r <= last_row; ++r) {
    const int first = r == row ? from : 1;
    MakeBlank(&Shadow(r, first), columns - first + 1);
  }
}

void Renderer::PaintRow(const TextScreen& screen, int row, ColumnSpan span, std::string& frame) {
  // Most rows of a frame are as the terminal shows them: one comparison of the span says so.
  static_assert(sizeof(Cell) == 2, "cells compare as their bytes");
  const auto length = static_cast<std::size_t>(span.last - span.first + 1) * sizeof(Cell);
  if (std::memcmp(&screen.At(row, span.first), &Shadow(row, span.first), length) == 0) return;
  const int tail = BlankTail(screen, row, span);
  if (tail != kNever) {
    // The rest of the row, and of the screen where it is all blank, in one erase.
    EraseTail(screen, row, tail, frame);
    span.last = tail - 1;
  }
  const Differing differing = DifferingIn(screen, row, span);
  for (int column = differing.NextFrom(span.first); column <= span.last;) {
    const int end = RunEnd(differing, row, column);
    Prepare(frame);
    MoveTo(row, column, frame);
    WriteRun(screen, row, column, end, frame);
    // Writing the terminal's last column leaves its cursor waiting to wrap: position unknown.
    if (end == size_.columns) {
      cursor_.reset();
    } else {
      cursor_ = CursorPosition{row, end + 1};
    }
    column = differing.NextFrom(end + 1);
  }
}

void Renderer::WriteRun(const TextScreen& screen, int row, int from, int to, std::string& frame) {
  const Cell* wanted = &screen.At(row, from);
  Cell* shown = &Shadow(row, from);
  // A choice, not a branch, for each cell: the loop goes a row at a time.
  for (int i = 0; i <= to - from; ++i) {
    shown[i] = wanted[i].attribute != kAsFound ? wanted[i] : shown[i];
  }
  AppendShown(row, from, to, frame);
}

void Renderer::AppendShown(int row, int from, int to, std::string& frame) const {
  std::array<char, kMaxColumns * GlyphEncoder::kMaxLength> bytes;
  char* end = bytes.data();
  for (int column = from; column <= to; ++column) {
    end = kGlyphs.Put(Shadow(row, column).character, end);
  }
  frame.append(bytes.data(), end);
}

int Renderer::Differing::Find(int from, bool differs) const {
  for (int bit = from - 1; bit < kWordBits * static_cast<int>(bits_.size());
       bit = (bit / kWordBits + 1) * kWordBits) {
    std::uint64_t word = bits_[static_cast<std::size_t>(bit / kWordBits)];
    if (!differs) word = ~word;
    word >>= bit % kWordBits;
    if (word != 0) return std::min(bit + std::countr_zero(word), kMaxColumns) + 1;
  }
  return kMaxColumns + 1;
}

Renderer::Differing Renderer::Differing::Of(ColumnSpan span, const Cell* wanted,
                                            const Cell* shown) {
  Differing set;
#if defined(__SSE2__)
  // Eight cells at a time: those the screen has (an attribute that is not kAsFound) and the
  // terminal does not show, the attribute the high byte of each cell's 16 bits.
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, attribute) == 1 &&
                std::endian::native == std::endian::little);
  static_assert(kMaxColumns % 8 == 0 && kWordBits % 8 == 0);
  const __m128i attributes = _mm_set1_epi16(static_cast<short>(0xff00));
  const __m128i zero = _mm_setzero_si128();
  for (int first = (span.first - 1) / 8 * 8; first < span.last; first += 8) {
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wanted + first));
    const __m128i show = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + first));
    const __m128i same = _mm_cmpeq_epi16(want, show);
    const __m128i as_found = _mm_cmpeq_epi16(_mm_and_si128(want, attributes), zero);
    const __m128i kept = _mm_or_si128(same, as_found);
    const auto eight =
        static_cast<std::uint64_t>(~_mm_movemask_epi8(_mm_packs_epi16(kept, kept)) & 0xff);
    set.bits_[static_cast<std::size_t>(first / kWordBits)] |= eight << (first % kWordBits);
  }
#else
  for (int column = span.first; column <= span.last; ++column) {
    const Cell& cell = wanted[column - 1];
    const bool differs = cell.attribute != kAsFound && cell != shown[column - 1];
    set.bits_[static_cast<std::size_t>((column - 1) / kWordBits)] |= std::uint64_t{differs}
                                                                     << ((column - 1) % kWordBits);
  }
#endif
  // Only the span's columns: a group of eight may reach past it.
  for (std::size_t word = 0; word < set.bits_.size(); ++word) {
    const int before = static_cast<int>(word) * kWordBits;  // the columns of earlier words
    const int from = std::max(span.first - before, 1);
    const int count = std::min(span.last - before, kWordBits) - from + 1;
    if (count <= 0) {
      set.bits_[word] = 0;
    } else if (count < kWordBits) {
      set.bits_[word] &= ((std::uint64_t{1} << count) - 1) << (from - 1);
    }
  }
  return set;
}

Renderer::Differing Renderer::DifferingIn(const TextScreen& screen, int row,
                                          ColumnSpan span) const {
  return Differing::Of(span, &screen.At(row, 1), &Shadow(row, 1));
}

int Renderer::RunEnd(const Differing& differing, int row, int start) const {
  int end = start;
  for (;;) {
    end = differing.NextSameFrom(end) - 1;
    const int next_change = differing.NextFrom(end + 1);
    if (next_change > kMaxColumns) return end;
    // Rewriting what the terminal already shows can be cheaper than a cursor move over it; each
    // cell costs a byte at least, so a gap wider than the move is never worth the look.
    const int gap = next_change - end - 1;
    if (gap > CsiCost(gap) || RewriteCost(row, end + 1, next_change - 1) > CsiCost(gap)) {
      return end;
    }
    end = next_change;
  }
}

Renderer::Horizontal Renderer::PlanHorizontal(int row, int from, int to) const {
  Horizontal best{Horizontal::How::kNone, from == to ? 0 : kNever};
  if (from == to) return best;
  const auto consider = [&](Horizontal::How how, int cost) {
    if (cost < best.cost) best = {how, cost};
  };
  consider(Horizontal::How::kAbsolute, CsiCost(to));
  consider(Horizontal::How::kRelative, CsiCost(std::abs(to - from)));
  if (to < from) consider(Horizontal::How::kBackspaces, from - to);
  // Cells written over again take the pen the terminal has: only the screen's will do.
  // A cell written over again costs a byte at least: the rewrites are costed only where they
  // could win.
  if (to > from && pen_set_ && to - from < best.cost) {
    consider(Horizontal::How::kRewrite, RewriteCost(row, from, to - 1));
  }
  if (to == 1) {
    consider(Horizontal::How::kReturn, 1);
  } else {
    consider(Horizontal::How::kReturnRelative, 1 + CsiCost(to - 1));
    if (pen_set_ && to < best.cost) {
      consider(Horizontal::How::kReturnRewrite, 1 + RewriteCost(row, 1, to - 1));
    }
  }
  return best;
}

Renderer::Move Renderer::PlanMove(int row, int column) const {
  Move best{};
  best.cost = CupCost(row, column);
  if (!cursor_) return best;
  const int from_row = cursor_->row;
  const auto consider = [&](Move::Vertical vertical, int vertical_cost, int column_after) {
    if (vertical_cost >= best.cost) return;  // no way along the row makes up for it
    const Horizontal horizontal = PlanHorizontal(row, column_after, column);
    if (vertical_cost + horizontal.cost < best.cost) {
      best = {false, vertical, horizontal, vertical_cost + horizontal.cost};
    }
  };
  if (row == from_row) {
    consider(Move::Vertical::kNone, 0, cursor_->column);
    return best;
  }
  consider(Move::Vertical::kRelative, CsiCost(std::abs(row - from_row)), cursor_->column);
  consider(Move::Vertical::kAbsolute, CsiCost(row), cursor_->column);
  // Line feeds go down without scrolling while they stay above the bottom margin.
  const int bottom = region_set_ ? kMaxRows - 1 : size_.rows;
  if (line_feed_ != LineFeed::kNotUsed && row > from_row && row <= bottom) {
    const int feeds = row - from_row;
    if (line_feed_ == LineFeed::kNewLine) {
      consider(Move::Vertical::kLineFeeds, 2 * feeds, 1);  // CR LF on the line
    } else {
      consider(Move::Vertical::kLineFeeds, feeds, cursor_->column);
    }
  }
  return best;
}

void Renderer::MoveTo(int row, int column, std::string& frame) {
  if (cursor_ && cursor_->row == row && cursor_->column == column) return;
  const Move move = PlanMove(row, column);
  if (move.cup) {
    AppendCup(frame, row, column);
    cursor_ = CursorPosition{row, column};
    return;
  }
  const int from_row = cursor_->row;
  int from_column = cursor_->column;
  switch (move.vertical) {
    case Move::Vertical::kNone:
      break;
    case Move::Vertical::kRelative:
      AppendCsi(frame, std::abs(row - from_row), row > from_row ? Csi::kDown : Csi::kUp);
      break;
    case Move::Vertical::kAbsolute:
      AppendCsi(frame, row, Csi::kRow);
      break;
    case Move::Vertical::kLineFeeds:
      frame.append(static_cast<std::size_t>(row - from_row), '\n');
      if (line_feed_ == LineFeed::kNewLine) from_column = 1;
      break;
  }
  switch (move.horizontal.how) {
    case Horizontal::How::kNone:
      break;
    case Horizontal::How::kAbsolute:
      AppendCsi(frame, column, Csi::kColumn);
      break;
    case Horizontal::How::kRelative:
      AppendCsi(frame, std::abs(column - from_column),
                column > from_column ? Csi::kRight : Csi::kLeft);
      break;
    case Horizontal::How::kBackspaces:
      frame.append(static_cast<std::size_t>(from_column - column), '\b');
      break;
    case Horizontal::How::kReturn:
      frame += '\r';
      break;
    case Horizontal::How::kReturnRelative:
      frame += '\r';
      AppendCsi(frame, column - 1, Csi::kRight);
      break;
    case Horizontal::How::kRewrite:
      AppendShown(row, from_column, column - 1, frame);
      break;
    case Horizontal::How::kReturnRewrite:
      frame += '\r';
      AppendShown(row, 1, column - 1, frame);
      break;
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
  PutCursorOn(frame);
}

void Renderer::HideCursor(std::string& frame) {
  cursor_wanted_ = false;
  if (cursor_on_terminal_ != CursorOnTerminal::kHidden) {
    frame += kHideCursor;
    cursor_on_terminal_ = CursorOnTerminal::kHidden;
  }
}

void Renderer::PutCursorOn(std::string& frame) {
  if (cursor_on_terminal_ == CursorOnTerminal::kShown) return;
  frame += kShowCursor;
  cursor_on_terminal_ = CursorOnTerminal::kShown;
}

void Renderer::PrepareHandOver(const TextScreen& screen, bool foreign, std::string& frame) {
  // A foreign program knows nothing of what this one set: it finds the terminal as at an end,
  // the cursor where the screen has it, since the hand-over is no end.
  if (foreign) {
    PutBack(screen, frame);
    return;
  }
  PutRegionBack(frame);
  PlaceVisibleCursor(screen, frame);
}

void Renderer::PutRegionBack(std::string& frame) {
  if (!region_set_ && !region_reset_owed_) return;
  frame += kRegionReset;
  region_set_ = false;
  region_reset_owed_ = false;
  cursor_ = CursorPosition{1, 1};
}

void Renderer::PutPenBack(std::string& frame) {
  if (!pen_set_ && !pen_reset_owed_) return;
  frame += kPenReset;
  pen_set_ = false;
  pen_reset_owed_ = false;
}

void Renderer::AdoptShown(const TextScreen& screen) {
  shadow_ = screen.Cells();
  cursor_ = screen.Cursor();
  cursor_on_terminal_ = CursorOnTerminal::kHidden;
  drawn_ = true;
  pen_reset_owed_ = true;  // the previous program keeps its colours on for the next
}

bool Renderer::PutBack(const TextScreen& screen, std::string& frame) {
  if (!drawn_) return false;  // nothing was ever sent: the terminal is as it was found
  PutRegionBack(frame);
  cursor_wanted_ = true;
  // The cursor move may write cells over again, in the screen's colours: the pen goes last,
  // before the end's move to a row of its own may scroll one in for the shell.
  PlaceVisibleCursor(screen, frame);
  PutPenBack(frame);
  PutCursorOn(frame);
  return true;
}

void Renderer::Finish(const TextScreen& screen, std::string& frame) {
  if (!PutBack(screen, frame)) return;
  const std::string_view new_row = EndOnARowOfItsOwn(screen);
  on_a_row_of_its_own_ = true;
  if (new_row.empty()) return;
  frame += new_row;
  cursor_.reset();
}

std::string Renderer::EndRowAfterThisFrame(const TextScreen& screen) const {
  std::string bytes;
  // Nothing drawn: the cursor is where the shell left it; after the end it is on its own row.
  if (!drawn_ || on_a_row_of_its_own_) return bytes;
  const CursorPosition at{std::min(screen.Cursor().row, VisibleRows(screen)),
                          std::min(screen.Cursor().column, VisibleColumns(screen))};
  if (cursor_ != at) AppendCup(bytes, at.row, at.column);
  bytes += EndOnARowOfItsOwn(screen);
  return bytes;
}

std::string_view Renderer::EndOnARowOfItsOwn(const TextScreen& screen) const {
  const CursorPosition at = screen.Cursor();
  const auto shows_nothing = [&](int column) {
    const Cell& cell = screen.At(at.row, column);
    return cell.attribute == kAttribute && (cell.character == kBlank || cell.character == 0);
  };
  bool empty = at.column == 1 && !screen.WrapPending() && at.row <= VisibleRows(screen);
  for (int column = 1; empty && column <= VisibleColumns(screen); ++column) {
    empty = shows_nothing(column);
  }
  if (empty) return {};
  switch (line_feed_) {
    case LineFeed::kNewLine:
      return "\n";  // the terminal's output modes send it as CR LF
    case LineFeed::kDown:
      return "\r\n";
    case LineFeed::kNotUsed:
      break;
  }
  return kNextLine;
}

}  // namespace tokos
