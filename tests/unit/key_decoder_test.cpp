/*
 * Feeds the bytes terminals send for a key into a KeyDecoder and checks which PC keys come out.
 * Most cases are table rows that run through Decode and must give exactly one key. The later tests
 * drive the decoder by hand where timing or the bytes still held matter. The caller passes the
 * time to Push and Next, so no test sleeps and each result is repeatable. Bytes that make no key
 * must vanish without taking the next key with them, which is why many inputs end in a plain
 * letter.
 */
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tokos {
namespace {

using Clock = KeyDecoder::Clock;
// Code and Scan each fill one half of a key and leave the other zero, so a comparison also shows
// that the unused half stayed empty. Code(0) and Scan(0) are the same value: Ctrl-Space and Alt-[
// below expect an identical key.
constexpr Key Code(int code) { return Key{static_cast<std::uint8_t>(code), 0}; }
constexpr Key Scan(int scan) { return Key{0, static_cast<std::uint8_t>(scan)}; }

// Pushes the bytes at one instant and pulls what is complete; then, after the timeout,
// whatever a lone Esc or a broken-off sequence turns into.
std::vector<Key> Decode(std::string_view bytes) {
  // A fresh decoder for each call, so bytes left over from one row can't change the next.
  KeyDecoder decoder;
  // A fixed instant, not the real clock: no time passes between the bytes, so nothing can time out
  // until the last loop moves the time on.
  const Clock::time_point now{};
  std::vector<Key> keys;
  for (const char c : bytes) {
    // A byte may complete no key, or end a broken sequence and be a key itself, so the decoder is
    // drained after each push until it has nothing more to give.
    decoder.Push(static_cast<std::uint8_t>(c), now);
    while (const auto key = decoder.Next(now)) keys.push_back(*key);
  }
  while (const auto key = decoder.Next(now + KeyDecoder::kEscapeTimeout)) keys.push_back(*key);
  // Checked on each call, so even a test that expects no keys shows that the timeout emptied the
  // decoder and did not leave half a sequence behind.
  EXPECT_EQ(decoder.Held(), "");
  return keys;
}

struct Row {
  const char* sent_by;
  // A std::string and not a char pointer, because the Ctrl-Space row holds a NUL byte that would
  // end a C string at length zero.
  std::string bytes;
  Key key;
};

// GoogleTest finds this by the type's namespace and prints the description when a row fails,
// instead of a dump of the object's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.sent_by; }

class Sequence : public ::testing::TestWithParam<Row> {};

TEST_P(Sequence, IsOneKey) {
  const Row& row = GetParam();
  const std::vector<Key> keys = Decode(row.bytes);
  // ASSERT, not EXPECT: with no keys at all, reading keys[0] below would be out of bounds.
  ASSERT_EQ(keys.size(), 1u) << row.sent_by;
  EXPECT_EQ(keys[0].code, row.key.code) << row.sent_by;
  EXPECT_EQ(keys[0].scan, row.key.scan) << row.sent_by;
}

// GoogleTest takes only letters, digits and underscores in a test name and needs each name to be
// unique. Other characters become underscores and the index keeps apart rows that then read alike:
// "Ctrl-H, DECBKM: 08" at index 1 becomes Ctrl_H__DECBKM__08_1. The cast is needed because isalnum
// is undefined for negative values.
std::string Name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.sent_by;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

// Backspace arrives as 7F or 08 depending on the terminal, and both must give code 8, while CR and
// LF stay apart as 13 and 10. The lone Esc comes out only in Decode's last loop, after the
// timeout.
INSTANTIATE_TEST_SUITE_P(Plain, Sequence,
                         ::testing::Values(Row{"every terminal: Backspace 7F", "\x7f", Code(8)},
                                           Row{"Ctrl-H, DECBKM: 08", "\b", Code(8)},
                                           Row{"Enter", "\r", Code(13)},
                                           Row{"Ctrl-J", "\n", Code(10)}, Row{"Tab", "\t", Code(9)},
                                           Row{"Ctrl-C is a key", "\x03", Code(3)},
                                           Row{"Ctrl-Z is a key", "\x1a", Code(26)},
                                           Row{"Ctrl-Space", std::string(1, '\0'), Code(0)},
                                           Row{"letter", "q", Code('q')},
                                           Row{"lone Esc after the timeout", "\x1b", Code(27)}),
                         Name);

// The same key has several spellings and they must meet in one scan code: Home is 71 from ESC [ H,
// ESC O H, ESC [ 1 ~ and ESC [ 7 ~. Keypad 5 is E after the bracket on some terminals and G on
// others.
INSTANTIATE_TEST_SUITE_P(
    CursorKeys, Sequence,
    ::testing::Values(
        Row{"xterm family, tmux, screen, console, rxvt, PuTTY: Left", "\x1b[D", Scan(75)},
        Row{"application cursor mode, and PuTTY's Ctrl-Left: Left", "\x1bOD", Scan(75)},
        Row{"xterm: Up", "\x1b[A", Scan(72)}, Row{"xterm: Down", "\x1b[B", Scan(80)},
        Row{"xterm: Right", "\x1b[C", Scan(77)}, Row{"application mode: Up", "\x1bOA", Scan(72)},
        Row{"xterm family: Home", "\x1b[H", Scan(71)},
        Row{"xterm family app: Home", "\x1bOH", Scan(71)},
        Row{"xterm family: End", "\x1b[F", Scan(79)},
        Row{"xterm family app: End", "\x1bOF", Scan(79)},
        Row{"tmux, console, PuTTY: Home", "\x1b[1~", Scan(71)},
        Row{"tmux, console, PuTTY: End", "\x1b[4~", Scan(79)},
        Row{"rxvt: Home", "\x1b[7~", Scan(71)}, Row{"rxvt: End", "\x1b[8~", Scan(79)},
        Row{"all: Insert", "\x1b[2~", Scan(82)}, Row{"all: Delete", "\x1b[3~", Scan(83)},
        Row{"all: Page Up", "\x1b[5~", Scan(73)}, Row{"all: Page Down", "\x1b[6~", Scan(81)},
        Row{"VTE, konsole: keypad 5", "\x1b[E", Scan(76)},
        Row{"Linux console: keypad 5", "\x1b[G", Scan(76)},
        Row{"xterm family, tmux, PuTTY: Shift-Tab", "\x1b[Z", Scan(15)}));

// The numbers before the tilde have gaps, so they can't be turned into a key by one subtraction:
// 15 is F5 but 17 is F6, and 21 is F10 but 23 is F11. The scan codes jump as well, from 68 for F10
// to 133 for F11. F13 and F20 stand for shifted keys: 25 gives 86, the scan of Shift-F3.
INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, Sequence,
    ::testing::Values(
        Row{"xterm family, tmux: F1", "\x1bOP", Scan(59)},
        Row{"xterm family: F2", "\x1bOQ", Scan(60)}, Row{"xterm family: F3", "\x1bOR", Scan(61)},
        Row{"xterm family: F4", "\x1bOS", Scan(62)},
        Row{"rxvt, PuTTY, old xterm: F1", "\x1b[11~", Scan(59)},
        Row{"rxvt, PuTTY: F4", "\x1b[14~", Scan(62)}, Row{"Linux console: F1", "\x1b[[A", Scan(59)},
        Row{"Linux console: F5", "\x1b[[E", Scan(63)}, Row{"all: F5", "\x1b[15~", Scan(63)},
        Row{"all: F6", "\x1b[17~", Scan(64)}, Row{"all: F10", "\x1b[21~", Scan(68)},
        Row{"all: F11", "\x1b[23~", Scan(133)}, Row{"all: F12", "\x1b[24~", Scan(134)},
        Row{"Linux console: Shift-F3 as F13", "\x1b[25~", Scan(86)},
        Row{"rxvt: Shift-F10 as F20", "\x1b[34~", Scan(93)}));

// The modifier parameter less one is a set of bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta. So 6 is Ctrl
// with Shift and gives the Ctrl scan 115; 9 is Meta and gives the Alt scan 155; 13 is Meta with
// Ctrl, where Alt wins, so F5 gives 108. Shift leaves a cursor key's scan alone (75) but moves F1
// from 59 to 84. The rxvt rows carry the modifier in the last character instead: $ for Shift, ^
// for Ctrl, @ for both.
INSTANTIATE_TEST_SUITE_P(
    Modified, Sequence,
    ::testing::Values(
        Row{"xterm, tmux: Shift-Left", "\x1b[1;2D", Scan(75)},
        Row{"xterm, tmux: Ctrl-Left", "\x1b[1;5D", Scan(115)},
        Row{"xterm, tmux: Alt-Left", "\x1b[1;3D", Scan(155)},
        Row{"xterm: Ctrl-Shift-Left", "\x1b[1;6D", Scan(115)},
        Row{"xterm: Ctrl-Home", "\x1b[1;5H", Scan(119)},
        Row{"xterm: Ctrl-End", "\x1b[1;5F", Scan(117)},
        Row{"xterm: Shift-F1", "\x1b[1;2P", Scan(84)}, Row{"xterm: Ctrl-F1", "\x1b[1;5P", Scan(94)},
        Row{"xterm: Alt-F4", "\x1b[1;3S", Scan(107)}, Row{"konsole: Shift-F1", "\x1bO2P", Scan(84)},
        Row{"konsole: Ctrl-F1", "\x1bO5P", Scan(94)},
        Row{"xterm, tmux: Shift-F5", "\x1b[15;2~", Scan(88)},
        Row{"xterm, tmux: Ctrl-F12", "\x1b[24;5~", Scan(138)},
        Row{"xterm, tmux: Ctrl-Delete", "\x1b[3;5~", Scan(147)},
        Row{"xterm, tmux: Ctrl-Page Up", "\x1b[5;5~", Scan(132)},
        Row{"xterm: Alt-Page Down", "\x1b[6;3~", Scan(161)},
        Row{"rxvt: Shift-Up", "\x1b[a", Scan(72)}, Row{"rxvt: Shift-Left", "\x1b[d", Scan(75)},
        Row{"rxvt: Ctrl-Left", "\x1bOd", Scan(115)}, Row{"rxvt: Ctrl-Right", "\x1bOc", Scan(116)},
        Row{"rxvt: Ctrl-Up", "\x1bOa", Scan(141)}, Row{"rxvt: Shift-Home", "\x1b[7$", Scan(71)},
        Row{"rxvt: Ctrl-Home", "\x1b[7^", Scan(119)},
        Row{"rxvt: Ctrl-Shift-End", "\x1b[8@", Scan(117)},
        Row{"rxvt: Ctrl-F1", "\x1b[11^", Scan(94)},
        Row{"PuTTY: Alt-Left as ESC ESC [ D", "\x1b\x1b[D", Scan(155)},
        Row{"xterm with alwaysUseMods: Meta-Left", "\x1b[1;9D", Scan(155)},
        Row{"xterm with alwaysUseMods: Meta-Ctrl-F5", "\x1b[15;13~", Scan(108)},
        Row{"Linux console, application cursor mode: keypad 5", "\x1bOG", Scan(76)}));

// An Alt key has no code, only the scan of the key pressed, so a and A both give 30. ESC [, ESC O
// and ESC ESC also begin longer sequences, so they can become Alt keys only when the timeout shows
// that nothing follows. Alt-[ still comes out as a key, with both halves zero. Some literals are
// split because a hex escape would swallow a following a, A, 1 or 0.
INSTANTIATE_TEST_SUITE_P(Alt, Sequence,
                         ::testing::Values(Row{"ESC a: Alt-a",
                                               "\x1b"
                                               "a",
                                               Scan(30)},
                                           Row{"ESC A: Alt-Shift-a",
                                               "\x1b"
                                               "A",
                                               Scan(30)},
                                           Row{"ESC q: Alt-q", "\x1bq", Scan(16)},
                                           Row{"ESC m: Alt-m", "\x1bm", Scan(50)},
                                           Row{"ESC 1: Alt-1",
                                               "\x1b"
                                               "1",
                                               Scan(120)},
                                           Row{"ESC 0: Alt-0",
                                               "\x1b"
                                               "0",
                                               Scan(129)},
                                           Row{"ESC -: Alt-minus", "\x1b-", Scan(130)},
                                           Row{"ESC 7F: Alt-Backspace", "\x1b\x7f", Scan(14)},
                                           Row{"ESC CR: Alt-Enter", "\x1b\r", Scan(28)},
                                           Row{"ESC Tab: Alt-Tab", "\x1b\t", Scan(165)},
                                           Row{"ESC ESC: Alt-Esc", "\x1b\x1b", Scan(1)},
                                           Row{"ESC [ then nothing: Alt-[, which has no PC code",
                                               "\x1b[", Scan(0)},
                                           Row{"ESC O then nothing: Alt-O", "\x1bO", Scan(24)}),
                         Name);

// These give plain characters, not scan codes. In the ESC O rows the code is the last letter less
// 0x40: M (4D) gives 13, p (70) gives the digit 0 (30), y (79) gives 9 and o (6F) gives the slash
// (2F).
INSTANTIATE_TEST_SUITE_P(Keypad, Sequence,
                         ::testing::Values(Row{"DECKPAM: keypad Enter", "\x1bOM", Code(13)},
                                           Row{"DECKPAM: keypad 0", "\x1bOp", Code('0')},
                                           Row{"DECKPAM: keypad 9", "\x1bOy", Code('9')},
                                           Row{"DECKPAM: keypad /", "\x1bOo", Code('/')},
                                           Row{"tmux, alacritty: keypad Enter as LF", "\n",
                                               Code(10)}));

// Characters become their codes in code page 437. Greek beta shares 225 with the sharp s it
// resembles. The smiley has code 1, so a code below 32 can come from a glyph as well as from a
// control key.
INSTANTIATE_TEST_SUITE_P(Utf8, Sequence,
                         ::testing::Values(Row{"e acute", "\xc3\xa9", Code(130)},
                                           Row{"alpha", "\xce\xb1", Code(224)},
                                           Row{"light shade", "\xe2\x96\x91", Code(176)},
                                           Row{"u umlaut", "\xc3\xbc", Code(129)},
                                           Row{"beta as sharp s", "\xce\xb2", Code(225)},
                                           Row{"smiley glyph", "\xe2\x98\xba", Code(1)},
                                           Row{"house glyph", "\xe2\x8c\x82", Code(127)},
                                           Row{"no-break space", "\xc2\xa0", Code(255)}),
                         Name);

// The five bytes go in at 0 to 40 ms and the D at 50 ms. The whole sequence thus lasts as long as
// the 50 ms after which a lone Esc is a key; only the gaps between its bytes are short.
TEST(KeyDecoder, ASequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder decoder;
  Clock::time_point now{};
  for (const char c : std::string_view("\x1b[1;5")) {
    decoder.Push(static_cast<std::uint8_t>(c), now);
    // A key handed out here would be a piece of the sequence, and the rest would then be read as
    // typed text.
    EXPECT_FALSE(decoder.Next(now));
    now += std::chrono::milliseconds(10);  // each byte well inside the timeout
  }
  decoder.Push('D', now);
  const auto key = decoder.Next(now);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, Scan(115));
}

// Pins the boundary: one millisecond before the timeout there is no key, at exactly the timeout
// there is. The deadline tells a sleeping caller when to ask again, and must be gone once nothing
// is held, or the caller would wake for nothing.
TEST(KeyDecoder, ALoneEscWaitsForItsTimeout) {
  KeyDecoder decoder;
  const Clock::time_point start{};
  decoder.Push(0x1b, start);
  EXPECT_FALSE(decoder.Next(start + KeyDecoder::kEscapeTimeout - std::chrono::milliseconds(1)));
  ASSERT_TRUE(decoder.Deadline());
  EXPECT_EQ(*decoder.Deadline(), start + KeyDecoder::kEscapeTimeout);
  EXPECT_EQ(decoder.Next(start + KeyDecoder::kEscapeTimeout), Code(27));
  EXPECT_FALSE(decoder.Deadline());
  // And the wait is short: 50 ms after it, a lone Esc is a key.
  decoder.Push(0x1b, start);
  // The literal 50 ms puts a ceiling on kEscapeTimeout. The checks above follow the constant, so
  // this is the one that fails if it is raised further.
  EXPECT_EQ(decoder.Next(start + std::chrono::milliseconds(50)), Code(27));
}

// The k behind each sequence tests both sides: swallowing too little lets the tail through as
// text, swallowing too much loses the k. The end isn't always the first letter: ESC [ M takes
// three more bytes, and ESC [ [ takes one more.
TEST(KeyDecoder, UnknownCompleteSequencesAreSwallowedWhole) {
  const std::string unknown[] = {"\x1b[200~",     "\x1b[201~",  "\x1b[I",   "\x1b[O",
                                 "\x1b[57362u",   "\x1b[?1;2c", "\x1b[99~", "\x1b[P",
                                 "\x1b[<0;10;5M", "\x1b[M !!",  "\x1bOz",   "\x1b[[Z",
                                 "\x1b[1;2a"};  // rxvt's Shift-Up comes without parameters
  for (const auto& bytes : unknown) {
    EXPECT_EQ(Decode(bytes + "k"), std::vector<Key>{Code('k')}) << testing::PrintToString(bytes);
  }
}

// The paste marks are dropped like unknown sequences, and the text between them arrives as
// ordinary keys.
TEST(KeyDecoder, APasteInBracketsKeepsItsText) {
  EXPECT_EQ(Decode("\x1b[200~ab\x1b[201~"), (std::vector<Key>{Code('a'), Code('b')}));
}

TEST(KeyDecoder, ABrokenOffSequenceGivesWayToTheNextKey) {
  // A control byte can't continue the sequence, so what was held is dropped and Ctrl-C comes
  // through as a key of its own.
  EXPECT_EQ(Decode("\x1b[1;\x03x"), (std::vector<Key>{Code(3), Code('x')}));
  EXPECT_EQ(Decode("\x1b[1;5"), std::vector<Key>{});  // timed out: dropped, not echoed
}

TEST(KeyDecoder, CharactersWithoutACodeAreIgnored) {
  EXPECT_EQ(Decode("\xe2\x82\xac"
                   "a\xf0\x9f\x99\x82"),
            std::vector<Key>{Code('a')});  // euro, emoji
  EXPECT_EQ(Decode("\xff\x80"
                   "b"),
            std::vector<Key>{Code('b')});  // not UTF-8
  // The c is not a continuation byte: the unfinished lead is given up, and the c must not be eaten
  // with it.
  EXPECT_EQ(Decode("\xc3"
                   "c"),
            std::vector<Key>{Code('c')});  // lead without its byte
}

TEST(KeyDecoder, OverlongUtf8IsNoCharacter) {
  // NUL, slash, A and e acute each in more bytes than they take: none is a key, least of all NUL.
  for (const std::string overlong : {"\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x81\x81",
                                     "\xe0\x83\xa9", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf"}) {
    // Decoded without a length check, C0 80 would give 0 and E0 83 A9 would give E9, e acute, a
    // key with code 130. Such an extra key, or a lost z, fails the comparison.
    EXPECT_EQ(Decode(overlong + "z"), std::vector<Key>{Code('z')})
        << testing::PrintToString(overlong);
  }
  EXPECT_EQ(Decode("\xe0\xa0\x80"), std::vector<Key>{});       // the least three-byte one: no glyph
  EXPECT_EQ(Decode("\xc2\xa0"), std::vector<Key>{Code(255)});  // the least two-byte one
}

// A sequence between plain characters neither overtakes them nor falls behind.
TEST(KeyDecoder, KeysComeInTheOrderTyped) {
  EXPECT_EQ(Decode("a\x1b[Db\r"), (std::vector<Key>{Code('a'), Scan(75), Code('b'), Code(13)}));
}

// Two hundred digits stand in for a sequence that does not end. The first pass watches what is
// held after each byte, the second what comes out as keys.
TEST(KeyDecoder, ARunawaySequenceNeverHoldsTheDecoder) {
  std::string bytes = "\x1b[";
  bytes += std::string(200, '1');
  bytes += "~z";
  // What it holds is always the last bytes pushed, and never more than it has room for.
  KeyDecoder decoder;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    decoder.Push(static_cast<std::uint8_t>(bytes[i]), Clock::time_point{});
    // The keys are thrown away here, since only the held bytes matter in this pass. The time
    // stands still, so it can't be the timeout that frees the room.
    while (decoder.Next(Clock::time_point{})) {
    }
    const std::string_view pushed(bytes.data(), i + 1);
    ASSERT_LE(decoder.Held().size(), KeyDecoder::kMaxHeld) << i;
    ASSERT_TRUE(pushed.ends_with(decoder.Held())) << i;
  }
  const auto keys = Decode(bytes);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), Code('z'));
  // Digits and the tilde may come out as text when the sequence is given up, but an Esc, a bracket
  // or a key with only a scan code may not.
  for (const Key& key : keys)
    EXPECT_TRUE(key.code == 'z' || key.code == '1' || key.code == '~') << int(key.code);
}

}  // namespace
}  // namespace tokos
