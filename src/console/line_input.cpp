/*
 * Prompts for a line, edits it on the console and splits it into items. LineInput writes the
 * prompt and has ReadLine fill the InputLine and set its scan to 0. Each NextStringItem call then
 * takes one item from the scan onwards and moves it, so calls must follow the line's order.
 */
#include "console/line_input.hpp"

#include "console/codes.hpp"

namespace tokos {

using namespace code;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The cell before the cursor blanked, with the cursor left on it, whatever the echo did.
void EraseOneCell(Console& console) {
  console.EmitChar(kCursorLeft);
  console.EmitChar(' ');
  console.EmitChar(kCursorLeft);
}

}  // namespace

// Options 0x88 mean no newline and 9 items, so 2 kind bytes and a 5-byte record. The caller must
// supply that many bytes and keep them alive, as item_kinds only views them.
InputOperands InputOperands::From(std::span<const std::uint8_t> bytes) {
  InputOperands operands;
  operands.prompt = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  operands.options = bytes[2];
  const auto kind_bytes = static_cast<std::size_t>((operands.Items() + 7) / 8);
  operands.item_kinds = bytes.subspan(3, kind_bytes);
  return operands;
}

void LineInput(Console& console, KeySource& keys, const InputOperands& operands,
               std::span<const std::string_view> fixed_texts, InputLine& line) {
  // A prompt number beyond the table writes no text, but the input still goes on.
  if (operands.prompt < fixed_texts.size()) console.EmitText(fixed_texts[operands.prompt]);
  if (!operands.NoQuestionMark()) {
    console.EmitChar('?');
    console.EmitChar(' ');
  }
  ReadLine(console, keys, line);
  if (!operands.NoNewline()) console.NewLine();
}

void ReadLine(Console& console, KeySource& keys, InputLine& line) {
  std::string typed;
  typed.reserve(InputLine::kMaxLength);
  const bool was_hidden = console.CursorHidden();
  if (was_hidden) console.ShowCursor();
  for (;;) {
    const Key key = keys.WaitForKey();
    if (key.code == kEnter) break;
    if (key.code == kBackspace || (key.code == 0 && key.scan == kScanLeft)) {
      if (!typed.empty()) {
        typed.pop_back();
        EraseOneCell(console);
      }
    } else if (key.code == kEscape) {
      for (; !typed.empty(); typed.pop_back()) EraseOneCell(console);
    } else if (typed.size() < InputLine::kMaxLength) {
      // A full line drops the key without echo, so cells and characters stay in step for erasing.
      typed.push_back(static_cast<char>(key.code));
      console.EmitChar(key.code);
    }
  }
  // The caller's line keeps its old contents until Enter.
  line.characters = std::move(typed);
  line.scan = 0;
  if (was_hidden) console.HideCursor();
}

// The line `a ,"b,c",d` gives `a ` with its trailing blank, then `b,c`, then `d`, then empty
// items.
NewText NextStringItem(InputLine& line, TextSpace& texts) {
  const std::string_view all = line.characters;
  const auto skip_blanks = [&] {
    while (line.scan < all.size() && IsBlank(all[line.scan])) ++line.scan;
  };
  skip_blanks();
  std::string_view item;
  if (line.scan < all.size() && all[line.scan] == '"') {
    const std::size_t start = line.scan + 1;
    // Without a closing quote the item runs to the end of the line.
    const std::size_t close = all.find('"', start);
    const std::size_t end = close == std::string_view::npos ? all.size() : close;
    item = all.substr(start, end - start);
    line.scan = close == std::string_view::npos ? all.size() : close + 1;
    skip_blanks();
  } else {
    const std::size_t comma = all.find(',', line.scan);
    const std::size_t end = comma == std::string_view::npos ? all.size() : comma;
    item = all.substr(line.scan, end - line.scan);
    line.scan = end;
  }
  if (line.scan < all.size() && all[line.scan] == ',') ++line.scan;
  // The scan has already moved on, so an item that finds no room is not offered again.
  return texts.Make(item);
}

Text NextStringItem(Console& console, InputLine& line, Position at) {
  NewText item = NextStringItem(line, console.Texts());
  if (item.error != kNoError) console.Ends().RunTimeError(item.error, at);
  return std::move(item.text);
}

}  // namespace tokos
