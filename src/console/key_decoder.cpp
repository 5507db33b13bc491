#include "console/key_decoder.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "console/codes.hpp"
#include "console/cp437.hpp"

namespace tokos {

namespace {

constexpr std::uint8_t kEsc = code::kEscape;
constexpr std::uint8_t kBackspace = code::kBackspace;

// The keys without a character code, and their PC scan codes plain and with Shift, Ctrl, Alt.
enum class KeyId : std::uint8_t {
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kPageUp,
  kPageDown,
  kCenter,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  // F13 to F20 are what Shift with F3 to F10 sends on the Linux console and rxvt.
  kF13,
  kF14,
  kF15,
  kF16,
  kF17,
  kF18,
  kF19,
  kF20,
};

struct Scans {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr Scans kScans[] = {
    {72, 72, 141, 152},   {80, 80, 145, 160}, {77, 77, 116, 157},
    {75, 75, 115, 155},  // arrows
    {71, 71, 119, 151},   {79, 79, 117, 159}, {82, 82, 146, 162},
    {83, 83, 147, 163},                                           // Home End Ins Del
    {73, 73, 132, 153},   {81, 81, 118, 161}, {76, 76, 143, 76},  // PgUp PgDn keypad 5
    {59, 84, 94, 104},    {60, 85, 95, 105},  {61, 86, 96, 106},
    {62, 87, 97, 107},  // F1-F4
    {63, 88, 98, 108},    {64, 89, 99, 109},  {65, 90, 100, 110},
    {66, 91, 101, 111},  // F5-F8
    {67, 92, 102, 112},   {68, 93, 103, 113}, {133, 135, 137, 139},
    {134, 136, 138, 140},  // F9-F12
    {86, 86, 96, 106},    {87, 87, 97, 107},  {88, 88, 98, 108},
    {89, 89, 99, 109},  // F13-F16
    {90, 90, 100, 110},   {91, 91, 101, 111}, {92, 92, 102, 112},
    {93, 93, 103, 113},  // F17-F20
};

// Modifier bits as the xterm family sends them, m = 1 + bits.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

Key Extended(KeyId id, int modifiers) {
  const Scans& scans = kScans[static_cast<std::size_t>(id)];
  // Where the PC has no code for a combination, the strongest modifier decides.
  const std::uint8_t scan = (modifiers & (kAlt | kMeta)) != 0 ? scans.alt
                            : (modifiers & kCtrl) != 0        ? scans.ctrl
                            : (modifiers & kShift) != 0       ? scans.shift
                                                              : scans.plain;
  return Key{0, scan};
}

// CSI and SS3 sequences that end in a letter: ESC [ 1 ; m X, ESC O X. The terminals that send
// each: the xterm family (xterm, VTE, konsole, alacritty, kitty, Windows Terminal), tmux,
// screen, PuTTY and rxvt in both cursor modes.
struct LetterKey {
  char final;
  KeyId id;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', KeyId::kUp},     {'B', KeyId::kDown},   {'C', KeyId::kRight},
    {'D', KeyId::kLeft},   {'H', KeyId::kHome},   {'F', KeyId::kEnd},
    {'E', KeyId::kCenter}, {'G', KeyId::kCenter},  // G: Linux console
    {'P', KeyId::kF1},     {'Q', KeyId::kF2},     {'R', KeyId::kF3},
    {'S', KeyId::kF4},
};

// ESC [ n ~ (and rxvt's ESC [ n $, ^, @): the VT220 numbering every terminal uses.
struct NumberKey {
  int number;
  KeyId id;
};
constexpr NumberKey kNumberKeys[] = {
    {1, KeyId::kHome}, {2, KeyId::kInsert}, {3, KeyId::kDelete},
    {4, KeyId::kEnd},  {5, KeyId::kPageUp}, {6, KeyId::kPageDown},
    {7, KeyId::kHome}, {8, KeyId::kEnd},  // 7, 8: rxvt
    {11, KeyId::kF1},  {12, KeyId::kF2},    {13, KeyId::kF3},
    {14, KeyId::kF4},  // rxvt, PuTTY
    {15, KeyId::kF5},  {17, KeyId::kF6},    {18, KeyId::kF7},
    {19, KeyId::kF8},  {20, KeyId::kF9},    {21, KeyId::kF10},
    {23, KeyId::kF11}, {24, KeyId::kF12},   {25, KeyId::kF13},
    {26, KeyId::kF14}, {28, KeyId::kF15},   {29, KeyId::kF16},
    {31, KeyId::kF17}, {32, KeyId::kF18},   {33, KeyId::kF19},
    {34, KeyId::kF20},
};

std::optional<KeyId> ByLetter(char final) {
  const auto* found = std::find_if(std::begin(kLetterKeys), std::end(kLetterKeys),
                                   [final](const LetterKey& key) { return key.final == final; });
  return found == std::end(kLetterKeys) ? std::nullopt : std::optional(found->id);
}

std::optional<KeyId> ByNumber(int number) {
  const auto* found = std::find_if(std::begin(kNumberKeys), std::end(kNumberKeys),
                                   [number](const NumberKey& key) { return key.number == number; });
  return found == std::end(kNumberKeys) ? std::nullopt : std::optional(found->id);
}

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr KeyId kConsoleFunctionKeys[] = {KeyId::kF1, KeyId::kF2, KeyId::kF3, KeyId::kF4,
                                          KeyId::kF5};

// SS3 keys of the numeric keypad in application mode (DECKPAM), back to what they type.
constexpr std::pair<char, std::uint8_t> kKeypad[] = {
    {'M', 13},  {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'}, {'X', '='}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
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

}  // namespace

std::optional<std::uint8_t> Cp437FromUnicode(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  static const auto reverse = [] {
    std::array<std::pair<char32_t, std::uint8_t>, 256 + 8> table{};
    std::size_t n = 0;
    for (std::size_t byte = 1; byte < 256; ++byte) {
      if (byte >= 0x20 && byte < 0x7F) continue;
      table[n++] = {kCp437[byte], static_cast<std::uint8_t>(byte)};
    }
    // Other pictures of the same glyphs, as the Linux console's table has them.
    for (const auto& alternate : {std::pair<char32_t, std::uint8_t>{0x25C6, 0x04},
                                  {0x00A4, 0x0F},
                                  {0x25B6, 0x10},
                                  {0x25C0, 0x11},
                                  {0x03B2, 0xE1},
                                  {0x03BC, 0xE6},
                                  {0x2126, 0xEA}}) {
      table[n++] = alternate;
    }
    std::sort(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
    return std::pair{table, n};
  }();
  const auto* const begin = reverse.first.begin();
  const auto* const end = begin + static_cast<std::ptrdiff_t>(reverse.second);
  const auto* const found =
      std::lower_bound(begin, end, std::pair<char32_t, std::uint8_t>{code_point, 0});
  if (found == end || found->first != code_point) return std::nullopt;
  return found->second;
}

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
    const Parse parse = ParseHeld(now - last_byte_ >= kEscapeTimeout);
    if (parse.kind == Parse::kNeedMore) return std::nullopt;
    Consume(parse.length);
    if (parse.kind == Parse::kKey) return parse.key;
  }
  return std::nullopt;
}

KeyDecoder::Parse KeyDecoder::ParseHeld(bool timed_out) const {
  const std::uint8_t* bytes = held_.data();
  const std::size_t length = length_;
  const auto need_more = [&](std::size_t have) {
    return timed_out ? Parse{Parse::kSwallow, have} : Parse{Parse::kNeedMore};
  };

  // One key that is not an escape sequence, from `at`: a byte, or a UTF-8 character.
  const auto plain = [&](std::size_t at) -> Parse {
    const std::uint8_t lead = bytes[at];
    if (lead == 0x7F || lead == kBackspace) return {Parse::kKey, 1, Key{kBackspace}};
    if (lead < 0x80) return {Parse::kKey, 1, Key{lead}};
    const std::size_t follow = lead >= 0xC2 && lead <= 0xDF   ? 1
                               : lead >= 0xE0 && lead <= 0xEF ? 2
                               : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                              : 0;
    if (follow == 0) return {Parse::kSwallow, 1};
    char32_t code_point = lead & (0x3F >> follow);
    for (std::size_t i = 1; i <= follow; ++i) {
      if (at + i >= length) return need_more(length - at);
      if (!IsContinuation(bytes[at + i])) return {Parse::kSwallow, i};  // a broken character
      code_point = (code_point << 6) | (bytes[at + i] & 0x3F);
    }
    if (const auto code = Cp437FromUnicode(code_point))
      return {Parse::kKey, 1 + follow, Key{*code}};
    return {Parse::kSwallow, 1 + follow};  // no glyph for it: the key is ignored
  };

  // ESC [ ... and ESC O ..., from `at` (the ESC), with `extra` modifiers held besides.
  const auto sequence = [&](std::size_t at, int extra) -> Parse {
    std::size_t i = at + 2;
    if (bytes[at + 1] == 'O') {
      if (i >= length) return need_more(length - at);
      int modifiers = 0;
      if (bytes[i] >= '1' && bytes[i] <= '9') {  // konsole: ESC O 2 P for Shift-F1
        modifiers = bytes[i] - '1';
        if (++i >= length) return need_more(length - at);
      }
      const char final = static_cast<char>(bytes[i]);
      const std::size_t taken = i - at + 1;
      if (const auto id = ByLetter(final))
        return {Parse::kKey, taken, Extended(*id, modifiers | extra)};
      if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with an arrow
        constexpr KeyId kArrows[] = {KeyId::kUp, KeyId::kDown, KeyId::kRight, KeyId::kLeft};
        return {Parse::kKey, taken, Extended(kArrows[final - 'a'], kCtrl | extra)};
      }
      for (const auto& [letter, code] : kKeypad) {
        if (letter == final) return {Parse::kKey, taken, Key{code}};
      }
      return {Parse::kSwallow, taken};
    }
    // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
    if (i >= length) return need_more(length - at);
    if (bytes[i] == '[') {  // the Linux console's F1 to F5
      if (i + 1 >= length) return need_more(length - at);
      const std::uint8_t letter = bytes[i + 1];
      if (letter >= 'A' && letter <= 'E') {
        return {Parse::kKey, i + 2 - at, Extended(kConsoleFunctionKeys[letter - 'A'], extra)};
      }
      return {Parse::kSwallow, i + 2 - at};
    }
    if (bytes[i] == 'M') {  // a mouse report: three raw bytes follow
      return at + 6 <= length ? Parse{Parse::kSwallow, 6} : need_more(length - at);
    }
    const std::size_t parameters = i;
    int numbers[2] = {-1, -1};
    int count = 0;
    bool private_marker = false;
    for (; i < length && bytes[i] >= 0x30 && bytes[i] <= 0x3F; ++i) {
      const std::uint8_t byte = bytes[i];
      if (byte >= '0' && byte <= '9') {
        if (count < 2) {
          if (numbers[count] < 0) numbers[count] = 0;
          numbers[count] = std::min(numbers[count] * 10 + (byte - '0'), 100000);
        }
      } else if (byte == ';') {
        ++count;
      } else {
        private_marker = true;
      }
    }
    // rxvt ends a VT220 number with $ (Shift), ^ (Ctrl) or @ (Ctrl-Shift).
    const bool rxvt_suffix = i < length && bytes[i] == '$' && i > parameters;
    while (!rxvt_suffix && i < length && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= length) return need_more(length - at);
    const std::uint8_t final = bytes[i];
    if (final < 0x20 || final > 0x7E) return {Parse::kSwallow, i - at};  // broken off: drop it
    const std::size_t taken = i - at + 1;
    if (private_marker) return {Parse::kSwallow, taken};
    const int modifiers = numbers[1] > 1 ? numbers[1] - 1 : 0;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
      const int rxvt = final == '$'   ? kShift
                       : final == '^' ? kCtrl
                       : final == '@' ? kCtrl | kShift
                                      : 0;
      if (const auto id = ByNumber(numbers[0]))
        return {Parse::kKey, taken, Extended(*id, modifiers | rxvt | extra)};
      return {Parse::kSwallow, taken};  // paste brackets 200 and 201 among them
    }
    if (final == 'Z') return {Parse::kKey, taken, Key{0, 15}};  // Shift-Tab
    if (final >= 'a' && final <= 'd' && numbers[0] < 0) {       // rxvt: Shift with an arrow
      constexpr KeyId kArrows[] = {KeyId::kUp, KeyId::kDown, KeyId::kRight, KeyId::kLeft};
      return {Parse::kKey, taken, Extended(kArrows[final - 'a'], kShift | extra)};
    }
    // A bare ESC [ P is the Linux console's Pause (and its Ctrl-Break): no key.
    if (final == 'P' && numbers[0] < 0) return {Parse::kSwallow, taken};
    if (const auto id = ByLetter(static_cast<char>(final))) {
      return {Parse::kKey, taken, Extended(*id, modifiers | extra)};
    }
    return {Parse::kSwallow, taken};  // focus reports, kitty's CSI u and the like
  };

  if (bytes[0] != kEsc) return plain(0);
  if (length == 1) return timed_out ? Parse{Parse::kKey, 1, Key{kEsc}} : Parse{Parse::kNeedMore};
  if (bytes[1] == '[' || bytes[1] == 'O') {
    if (length == 2 && timed_out) return {Parse::kKey, 2, Key{0, AltScan(Key{bytes[1]})}};
    return sequence(0, 0);
  }
  if (bytes[1] == kEsc) {
    // ESC ESC [ ...: Alt with a cursor or function key (PuTTY, rxvt); else Alt-Esc.
    if (length == 2) return timed_out ? Parse{Parse::kKey, 2, Key{0, 1}} : Parse{Parse::kNeedMore};
    if (bytes[2] == '[' || bytes[2] == 'O') {
      if (length == 3 && !timed_out) return {Parse::kNeedMore};
      if (length > 3) {
        Parse inner = sequence(1, kAlt);
        if (inner.kind != Parse::kNeedMore) inner.length += 1;
        return inner;
      }
    }
    return {Parse::kKey, 2, Key{0, 1}};
  }
  // ESC and a key: Alt held with it.
  const Parse inner = plain(1);
  if (inner.kind != Parse::kKey)
    return {inner.kind, inner.kind == Parse::kNeedMore ? 0 : inner.length + 1};
  return {Parse::kKey, inner.length + 1, Key{0, AltScan(inner.key)}};
}

}  // namespace tokos
