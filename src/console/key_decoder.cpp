#include "console/key_decoder.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <span>
#include <utility>

#include "console/codes.hpp"
#include "console/cp437.hpp"

namespace tokos {

namespace {

constexpr std::uint8_t kEsc = code::kEscape;
constexpr std::uint8_t kBackspace = code::kBackspace;

// Modifier bits as the xterm family sends them, m = 1 + bits.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

// The PC scan codes of a key without a character: plain, with Shift, with Ctrl, with Alt.
struct Scans {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr Scans kUp{72, 72, 141, 152};
constexpr Scans kDown{80, 80, 145, 160};
constexpr Scans kRight{77, 77, 116, 157};
constexpr Scans kLeft{75, 75, 115, 155};
constexpr Scans kHome{71, 71, 119, 151};
constexpr Scans kEnd{79, 79, 117, 159};
constexpr Scans kInsert{82, 82, 146, 162};
constexpr Scans kDelete{83, 83, 147, 163};
constexpr Scans kPageUp{73, 73, 132, 153};
constexpr Scans kPageDown{81, 81, 118, 161};
constexpr Scans kCenter{76, 76, 143, 76};  // keypad 5 with NumLock off
constexpr Scans kBackTab{15, 15, 15, 15};  // Shift-Tab, whatever else is held
constexpr Scans kF1{59, 84, 94, 104};
constexpr Scans kF2{60, 85, 95, 105};
constexpr Scans kF3{61, 86, 96, 106};
constexpr Scans kF4{62, 87, 97, 107};
constexpr Scans kF5{63, 88, 98, 108};
constexpr Scans kF6{64, 89, 99, 109};
constexpr Scans kF7{65, 90, 100, 110};
constexpr Scans kF8{66, 91, 101, 111};
constexpr Scans kF9{67, 92, 102, 112};
constexpr Scans kF10{68, 93, 103, 113};
constexpr Scans kF11{133, 135, 137, 139};
constexpr Scans kF12{134, 136, 138, 140};
// F13 to F20 are what Shift with F3 to F10 sends on the Linux console and rxvt: the PC's
// Shift-F3 to Shift-F10.
constexpr Scans kF13{86, 86, 96, 106};
constexpr Scans kF14{87, 87, 97, 107};
constexpr Scans kF15{88, 88, 98, 108};
constexpr Scans kF16{89, 89, 99, 109};
constexpr Scans kF17{90, 90, 100, 110};
constexpr Scans kF18{91, 91, 101, 111};
constexpr Scans kF19{92, 92, 102, 112};
constexpr Scans kF20{93, 93, 103, 113};

Key Extended(const Scans& scans, int modifiers) {
  // Where the PC has no code for a combination, the strongest modifier decides.
  const std::uint8_t scan = (modifiers & (kAlt | kMeta)) != 0 ? scans.alt
                            : (modifiers & kCtrl) != 0        ? scans.ctrl
                            : (modifiers & kShift) != 0       ? scans.shift
                                                              : scans.plain;
  return Key{0, scan};
}

// The terminals that send a sequence, for the reader: the decoder accepts every row from every
// terminal, since modes left behind by an earlier program may bring any form.
enum Senders : unsigned {
  kXtermFamily = 1U << 0,  // xterm, VTE, konsole, alacritty, kitty, Windows Terminal, iTerm2
  kTmux = 1U << 1,         // and GNU screen
  kLinuxConsole = 1U << 2,
  kRxvt = 1U << 3,
  kPutty = 1U << 4,
  kKonsole = 1U << 5,
  kApplicationMode = 1U << 6,  // after DECCKM or DECKPAM, the SS3 forms
  kEveryTerminal = kXtermFamily | kTmux | kLinuxConsole | kRxvt | kPutty,
};

// A held escape sequence, written without the modifiers the xterm family, konsole and rxvt add
// to it (ESC [ 1 ; m X, ESC [ n ; m ~, ESC O m X, ESC [ n $), and what it means.
struct HeldSequence {
  enum class Means : std::uint8_t { kKey, kCharacter, kNothing };
  // Whether the row is for the sequence as sent without parameters, with them, or either way.
  enum class Form : std::uint8_t { kEither, kBare, kWithParameters };
  // cppcheck-suppress unusedStructMember
  std::string_view bytes;
  int modifiers = 0;  // held by the sequence itself (rxvt's Shift and Ctrl arrows)
  unsigned senders = 0;
  Means means = Means::kNothing;
  std::uint8_t character = 0;
  Form form = Form::kEither;
  std::uint8_t trailing = 0;  // raw bytes that follow it and belong to it
  Scans scans{};
};

using Form = HeldSequence::Form;

constexpr HeldSequence KeyRow(std::string_view bytes, Scans scans, unsigned senders,
                              Form form = Form::kEither, int modifiers = 0) {
  return {bytes, modifiers, senders, HeldSequence::Means::kKey, 0, form, 0, scans};
}
constexpr HeldSequence CharacterRow(std::string_view bytes, std::uint8_t character,
                                    unsigned senders) {
  return {bytes, 0, senders, HeldSequence::Means::kCharacter, character, Form::kEither, 0, {}};
}
constexpr HeldSequence NothingRow(std::string_view bytes, unsigned senders, Form form,
                                  std::uint8_t trailing = 0) {
  return {bytes, 0, senders, HeldSequence::Means::kNothing, 0, form, trailing, {}};
}

// Every escape sequence the decoder knows. One not here is swallowed whole.
constexpr HeldSequence kHeldSequences[] = {
    // Cursor keys: CSI in the normal cursor mode, SS3 in application mode.
    KeyRow("\x1b[A", kUp, kEveryTerminal),
    KeyRow("\x1b[B", kDown, kEveryTerminal),
    KeyRow("\x1b[C", kRight, kEveryTerminal),
    KeyRow("\x1b[D", kLeft, kEveryTerminal),
    KeyRow("\x1bOA", kUp, kEveryTerminal | kApplicationMode),
    KeyRow("\x1bOB", kDown, kEveryTerminal | kApplicationMode),
    KeyRow("\x1bOC", kRight, kEveryTerminal | kApplicationMode),
    KeyRow("\x1bOD", kLeft, kEveryTerminal | kApplicationMode),
    KeyRow("\x1b[H", kHome, kXtermFamily),
    KeyRow("\x1b[F", kEnd, kXtermFamily),
    KeyRow("\x1bOH", kHome, kXtermFamily | kApplicationMode),
    KeyRow("\x1bOF", kEnd, kXtermFamily | kApplicationMode),
    KeyRow("\x1b[E", kCenter, kXtermFamily),
    KeyRow("\x1bOE", kCenter, kXtermFamily | kApplicationMode),
    KeyRow("\x1b[G", kCenter, kLinuxConsole),
    KeyRow("\x1bOG", kCenter, kLinuxConsole | kApplicationMode),
    KeyRow("\x1b[Z", kBackTab, kXtermFamily | kTmux | kRxvt | kPutty),
    // rxvt's Shift and Ctrl with an arrow.
    KeyRow("\x1b[a", kUp, kRxvt, Form::kBare, kShift),
    KeyRow("\x1b[b", kDown, kRxvt, Form::kBare, kShift),
    KeyRow("\x1b[c", kRight, kRxvt, Form::kBare, kShift),
    KeyRow("\x1b[d", kLeft, kRxvt, Form::kBare, kShift),
    KeyRow("\x1bOa", kUp, kRxvt, Form::kEither, kCtrl),
    KeyRow("\x1bOb", kDown, kRxvt, Form::kEither, kCtrl),
    KeyRow("\x1bOc", kRight, kRxvt, Form::kEither, kCtrl),
    KeyRow("\x1bOd", kLeft, kRxvt, Form::kEither, kCtrl),
    // F1 to F4: SS3, and CSI 1 ; m with a modifier. A bare ESC [ P is the Linux console's Pause
    // (and its Ctrl-Break), which is no key.
    KeyRow("\x1bOP", kF1, kXtermFamily | kTmux),
    KeyRow("\x1bOQ", kF2, kXtermFamily | kTmux),
    KeyRow("\x1bOR", kF3, kXtermFamily | kTmux),
    KeyRow("\x1bOS", kF4, kXtermFamily | kTmux),
    KeyRow("\x1b[P", kF1, kXtermFamily, Form::kWithParameters),
    NothingRow("\x1b[P", kLinuxConsole, Form::kBare),
    KeyRow("\x1b[Q", kF2, kXtermFamily),
    KeyRow("\x1b[R", kF3, kXtermFamily),
    KeyRow("\x1b[S", kF4, kXtermFamily),
    // The Linux console's F1 to F5.
    KeyRow("\x1b[[A", kF1, kLinuxConsole),
    KeyRow("\x1b[[B", kF2, kLinuxConsole),
    KeyRow("\x1b[[C", kF3, kLinuxConsole),
    KeyRow("\x1b[[D", kF4, kLinuxConsole),
    KeyRow("\x1b[[E", kF5, kLinuxConsole),
    // CSI n ~, the VT220 numbering every terminal uses (rxvt ends it with $, ^ or @ instead of
    // a modifier parameter).
    KeyRow("\x1b[1~", kHome, kTmux | kLinuxConsole | kPutty),
    KeyRow("\x1b[2~", kInsert, kEveryTerminal),
    KeyRow("\x1b[3~", kDelete, kEveryTerminal),
    KeyRow("\x1b[4~", kEnd, kTmux | kLinuxConsole | kPutty),
    KeyRow("\x1b[5~", kPageUp, kEveryTerminal),
    KeyRow("\x1b[6~", kPageDown, kEveryTerminal),
    KeyRow("\x1b[7~", kHome, kRxvt),
    KeyRow("\x1b[8~", kEnd, kRxvt),
    KeyRow("\x1b[11~", kF1, kRxvt | kPutty),
    KeyRow("\x1b[12~", kF2, kRxvt | kPutty),
    KeyRow("\x1b[13~", kF3, kRxvt | kPutty),
    KeyRow("\x1b[14~", kF4, kRxvt | kPutty),
    KeyRow("\x1b[15~", kF5, kXtermFamily | kTmux | kRxvt | kPutty),
    KeyRow("\x1b[17~", kF6, kEveryTerminal),
    KeyRow("\x1b[18~", kF7, kEveryTerminal),
    KeyRow("\x1b[19~", kF8, kEveryTerminal),
    KeyRow("\x1b[20~", kF9, kEveryTerminal),
    KeyRow("\x1b[21~", kF10, kEveryTerminal),
    KeyRow("\x1b[23~", kF11, kEveryTerminal),
    KeyRow("\x1b[24~", kF12, kEveryTerminal),
    KeyRow("\x1b[25~", kF13, kLinuxConsole | kRxvt),
    KeyRow("\x1b[26~", kF14, kLinuxConsole | kRxvt),
    KeyRow("\x1b[28~", kF15, kLinuxConsole | kRxvt),
    KeyRow("\x1b[29~", kF16, kLinuxConsole | kRxvt),
    KeyRow("\x1b[31~", kF17, kLinuxConsole | kRxvt),
    KeyRow("\x1b[32~", kF18, kLinuxConsole | kRxvt),
    KeyRow("\x1b[33~", kF19, kLinuxConsole | kRxvt),
    KeyRow("\x1b[34~", kF20, kLinuxConsole | kRxvt),
    // The numeric keypad in application mode (DECKPAM), back to what it types.
    CharacterRow("\x1bOM", code::kEnter, kApplicationMode),
    CharacterRow("\x1bOj", '*', kApplicationMode),
    CharacterRow("\x1bOk", '+', kApplicationMode),
    CharacterRow("\x1bOl", ',', kApplicationMode),
    CharacterRow("\x1bOm", '-', kApplicationMode),
    CharacterRow("\x1bOn", '.', kApplicationMode),
    CharacterRow("\x1bOo", '/', kApplicationMode),
    CharacterRow("\x1bOX", '=', kApplicationMode),
    CharacterRow("\x1bOp", '0', kApplicationMode),
    CharacterRow("\x1bOq", '1', kApplicationMode),
    CharacterRow("\x1bOr", '2', kApplicationMode),
    CharacterRow("\x1bOs", '3', kApplicationMode),
    CharacterRow("\x1bOt", '4', kApplicationMode),
    CharacterRow("\x1bOu", '5', kApplicationMode),
    CharacterRow("\x1bOv", '6', kApplicationMode),
    CharacterRow("\x1bOw", '7', kApplicationMode),
    CharacterRow("\x1bOx", '8', kApplicationMode),
    CharacterRow("\x1bOy", '9', kApplicationMode),
    // A mouse report: three raw bytes follow.
    NothingRow("\x1b[M", kXtermFamily | kTmux, Form::kBare, 3),
};

// Alt with a key: the scan code of the key, and no character.
std::uint8_t AltScan(Key key) {
  constexpr std::string_view kTopRow = "qwertyuiop";    // 16 to 25
  constexpr std::string_view kMiddleRow = "asdfghjkl";  // 30 to 38
  constexpr std::string_view kBottomRow = "zxcvbnm";    // 44 to 50
  if (key.code == 0) return key.scan;
  const auto lower =
      static_cast<char>(key.code >= 'A' && key.code <= 'Z' ? key.code + 32 : key.code);
  if (const auto at = kTopRow.find(lower); at != std::string_view::npos)
    return static_cast<std::uint8_t>(16 + at);
  if (const auto at = kMiddleRow.find(lower); at != std::string_view::npos)
    return static_cast<std::uint8_t>(30 + at);
  if (const auto at = kBottomRow.find(lower); at != std::string_view::npos)
    return static_cast<std::uint8_t>(44 + at);
  if (lower >= '1' && lower <= '9') return static_cast<std::uint8_t>(120 + (lower - '1'));
  switch (key.code) {
    case '0':
      return 129;
    case '-':
      return 130;
    case '=':
      return 131;
    case kBackspace:
      return 14;
    case 13:
      return 28;
    case 9:
      return 165;
    case kEsc:
      return 1;
    default:
      return 0;
  }
}

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

using Bytes = std::span<const std::uint8_t>;

// How much of the held bytes a key takes: the key, bytes to drop, or a wait for more.
struct Parse {
  enum Kind { kNeedMore, kKey, kSwallow } kind;
  std::size_t length = 0;
  Key key{};
};

// An incomplete sequence waits for more bytes until the timeout, and is then dropped.
Parse NeedMore(Bytes held, bool timed_out) {
  return timed_out ? Parse{Parse::kSwallow, held.size()} : Parse{Parse::kNeedMore};
}

// An escape sequence taken apart: how it is written without its modifiers (the form the table
// holds), the modifiers, and how many bytes it took.
struct Split {
  enum Kind { kNeedMore, kBroken, kComplete } kind = kComplete;
  std::size_t length = 0;
  int modifiers = 0;
  bool parameters = false;  // anything but the final byte after the introducer
  bool private_marker = false;
  std::array<char, 16> base{};
  std::size_t base_length = 0;

  std::string_view Base() const { return {base.data(), base_length}; }
  void Append(char byte) {
    if (base_length < base.size()) base[base_length++] = byte;
  }
  void Append(int number) {
    std::array<char, 8> digits{};
    auto* const end = std::to_chars(digits.begin(), digits.end(), number).ptr;
    for (const auto* digit = digits.begin(); digit != end; ++digit) Append(*digit);
  }
};

// ESC O and a final byte, with konsole's modifier digit between: ESC O 2 P is Shift-F1.
Split SplitSs3(Bytes held) {
  Split split;
  std::size_t i = 2;
  if (i < held.size() && held[i] >= '1' && held[i] <= '9') {
    split.modifiers = held[i] - '1';
    split.parameters = true;
    ++i;
  }
  if (i >= held.size()) return {Split::kNeedMore};
  split.Append(static_cast<char>(kEsc));
  split.Append('O');
  split.Append(static_cast<char>(held[i]));
  split.length = i + 1;
  return split;
}

// The numbers of a CSI sequence's parameters, the first two of them; -1 where one is left out.
struct Parameters {
  std::array<int, 2> numbers = {-1, -1};
  bool private_marker = false;  // ? < = >: a report or a private form, never a key
  std::size_t end = 2;          // the first byte after them
};

Parameters ReadParameters(Bytes held) {
  Parameters read;
  std::size_t count = 0;
  for (; read.end < held.size() && held[read.end] >= 0x30 && held[read.end] <= 0x3F; ++read.end) {
    const std::uint8_t byte = held[read.end];
    if (byte == ';') {
      ++count;
    } else if (byte < '0' || byte > '9') {
      read.private_marker = true;
    } else if (count < read.numbers.size()) {
      int& number = read.numbers.at(count);
      number = std::min(std::max(number, 0) * 10 + (byte - '0'), 100000);
    }
  }
  return read;
}

// The modifiers rxvt puts in place of the ~ of a VT220 number: $ Shift, ^ Ctrl, @ Ctrl-Shift.
int RxvtModifiers(char final) {
  switch (final) {
    case '$':
      return kShift;
    case '^':
      return kCtrl;
    case '@':
      return kCtrl | kShift;
    default:
      return 0;
  }
}

// ESC [, parameters 0x30-0x3F, intermediates 0x20-0x2F and a final byte 0x40-0x7E; the numbers
// of the parameters beyond the first are modifiers. Linux console keys are ESC [ [ and a letter.
Split SplitCsi(Bytes held) {
  Split split;
  split.Append(static_cast<char>(kEsc));
  split.Append('[');
  if (held.size() < 3) return {Split::kNeedMore};
  if (held[2] == '[') {
    if (held.size() < 4) return {Split::kNeedMore};
    split.Append('[');
    split.Append(static_cast<char>(held[3]));
    split.length = 4;
    return split;
  }
  const Parameters parameters = ReadParameters(held);
  std::size_t i = parameters.end;
  // rxvt ends a VT220 number with $ (Shift), which is an intermediate byte to ECMA-48.
  const bool rxvt_dollar = i < held.size() && held[i] == '$' && i > 2;
  while (!rxvt_dollar && i < held.size() && held[i] >= 0x20 && held[i] <= 0x2F) ++i;
  if (i >= held.size()) return {Split::kNeedMore};
  if (held[i] < 0x20 || held[i] > 0x7E) return {Split::kBroken, i};  // broken off by a key
  split.length = i + 1;
  split.parameters = i > 2;  // anything between the introducer and the final byte
  split.private_marker = parameters.private_marker;
  const auto [number, modifier] = parameters.numbers;
  split.modifiers = modifier > 1 ? modifier - 1 : 0;
  const char final = static_cast<char>(held[i]);
  const int rxvt = RxvtModifiers(final);
  if (number >= 0 && (rxvt != 0 || final == '~')) {
    split.modifiers |= rxvt;
    split.Append(number);
    split.Append('~');
  } else {
    split.Append(final);
  }
  return split;
}

const HeldSequence* Find(const Split& split) {
  const auto* found =
      std::find_if(std::begin(kHeldSequences), std::end(kHeldSequences), [&](const auto& row) {
        return row.bytes == split.Base() && !(row.form == Form::kBare && split.parameters) &&
               !(row.form == Form::kWithParameters && !split.parameters);
      });
  return found == std::end(kHeldSequences) ? nullptr : found;
}

// ESC [ ... or ESC O ..., with `extra` modifiers held besides (Alt, from an ESC before it).
Parse ParseSequence(Bytes held, int extra, bool timed_out) {
  const Split split = held[1] == 'O' ? SplitSs3(held) : SplitCsi(held);
  if (split.kind == Split::kNeedMore) return NeedMore(held, timed_out);
  if (split.kind == Split::kBroken || split.private_marker) return {Parse::kSwallow, split.length};
  const HeldSequence* row = Find(split);
  if (row == nullptr) return {Parse::kSwallow, split.length};  // unknown: swallowed whole
  const std::size_t length = split.length + row->trailing;
  if (length > held.size()) return NeedMore(held, timed_out);
  switch (row->means) {
    case HeldSequence::Means::kKey:
      return {Parse::kKey, length, Extended(row->scans, split.modifiers | row->modifiers | extra)};
    case HeldSequence::Means::kCharacter:
      return {Parse::kKey, length, Key{row->character}};
    case HeldSequence::Means::kNothing:
      break;
  }
  return {Parse::kSwallow, length};
}

// One key that is not an escape sequence: a byte, or a UTF-8 character.
Parse ParsePlain(Bytes held, bool timed_out) {
  const std::uint8_t lead = held[0];
  if (lead == 0x7F || lead == kBackspace) return {Parse::kKey, 1, Key{kBackspace}};
  if (lead < 0x80) return {Parse::kKey, 1, Key{lead}};
  const std::size_t follow = lead >= 0xC2 && lead <= 0xDF   ? 1
                             : lead >= 0xE0 && lead <= 0xEF ? 2
                             : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                            : 0;
  if (follow == 0) return {Parse::kSwallow, 1};
  char32_t code_point = lead & (0x3F >> follow);
  for (std::size_t i = 1; i <= follow; ++i) {
    if (i >= held.size()) return NeedMore(held, timed_out);
    if (!IsContinuation(held[i])) return {Parse::kSwallow, i};  // a broken character
    code_point = (code_point << 6) | (held[i] & 0x3F);
  }
  // An overlong form (a character in more bytes than it needs) is no character, nor is a code
  // point past the last one.
  constexpr std::array<char32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
  const bool valid = code_point >= kLeast.at(follow) && code_point <= 0x10FFFF;
  if (const auto code = valid ? Cp437FromUnicode(code_point) : std::nullopt) {
    return {Parse::kKey, 1 + follow, Key{*code}};
  }
  return {Parse::kSwallow, 1 + follow};  // no glyph for it: the key is ignored
}

// ESC ESC [ ...: Alt with a cursor or function key (PuTTY, rxvt); else Alt-Esc.
Parse ParseDoubleEscape(Bytes held, bool timed_out) {
  constexpr Key kAltEsc{0, 1};
  if (held.size() == 2) return timed_out ? Parse{Parse::kKey, 2, kAltEsc} : Parse{Parse::kNeedMore};
  if (held[2] == '[' || held[2] == 'O') {
    if (held.size() == 3 && !timed_out) return {Parse::kNeedMore};
    if (held.size() > 3) {
      Parse inner = ParseSequence(held.subspan(1), kAlt, timed_out);
      if (inner.kind != Parse::kNeedMore) inner.length += 1;
      return inner;
    }
  }
  return {Parse::kKey, 2, kAltEsc};
}

Parse ParseEscape(Bytes held, bool timed_out) {
  if (held.size() == 1) {
    return timed_out ? Parse{Parse::kKey, 1, Key{kEsc}} : Parse{Parse::kNeedMore};
  }
  if (held[1] == '[' || held[1] == 'O') {
    // Alone, they are Alt-[ and Alt-Shift-O.
    if (held.size() == 2 && timed_out) return {Parse::kKey, 2, Key{0, AltScan(Key{held[1]})}};
    return ParseSequence(held, 0, timed_out);
  }
  if (held[1] == kEsc) return ParseDoubleEscape(held, timed_out);
  // ESC and a key: Alt held with it.
  const Parse inner = ParsePlain(held.subspan(1), timed_out);
  if (inner.kind == Parse::kNeedMore) return inner;
  if (inner.kind == Parse::kSwallow) return {Parse::kSwallow, inner.length + 1};
  return {Parse::kKey, inner.length + 1, Key{0, AltScan(inner.key)}};
}

Parse ParseHeld(Bytes held, bool timed_out) {
  return held[0] == kEsc ? ParseEscape(held, timed_out) : ParsePlain(held, timed_out);
}

}  // namespace

void KeyDecoder::Push(std::uint8_t byte, TimePoint now) {
  if (length_ == kMaxHeld) Consume(length_);  // a runaway sequence: nothing of it is a key
  held_[length_++] = byte;
  last_byte_ = now;
}

std::optional<KeyDecoder::TimePoint> KeyDecoder::Deadline() const {
  if (length_ == 0) return std::nullopt;
  return last_byte_ + kEscapeTimeout;
}

void KeyDecoder::Consume(std::size_t count) {
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(count),
            held_.begin() + static_cast<std::ptrdiff_t>(length_), held_.begin());
  length_ -= count;
}

std::optional<Key> KeyDecoder::Next(TimePoint now) {
  while (length_ > 0) {
    const Parse parse = ParseHeld(Bytes(held_.data(), length_), now - last_byte_ >= kEscapeTimeout);
    if (parse.kind == Parse::kNeedMore) return std::nullopt;
    Consume(parse.length);
    if (parse.kind == Parse::kKey) return parse.key;
  }
  return std::nullopt;
}

}  // namespace tokos
