/*
 * Runs prompted line input with a scripted keyboard on a model console, then compares the stored
 * line, the screen and the cursor with a table. ScriptedKeys stands where the keyboard would be
 * and looks at the console at each wait, so the state during input is checked as well as the
 * result. The other tests cover the two ends of the same path: reading the operand record that
 * chooses the prompt and options, and splitting the stored line into string items.
 */
#include "console/line_input.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/model_console.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using test::Trimmed;

constexpr Key Code(int code) { return Key{static_cast<std::uint8_t>(code), 0}; }
constexpr Key kLeft{0, kScanLeft};
// Up and F1 have a scan but no code; the table uses them to show that such keys are stored as
// zero.
constexpr Key kUp{0, 72};
constexpr Key kF1{0, 59};
constexpr Key kBackspace = Code(8);
constexpr Key kEsc = Code(27);
constexpr Key kEnter = Code(13);

using Keys = std::vector<Key>;

// The cast keeps bytes above 127 from turning negative before they become a code. Control
// characters such as tab pass through as keys like the rest.
Keys Typed(std::string_view text) {
  Keys keys;
  for (const char c : text) keys.push_back(Code(static_cast<unsigned char>(c)));
  return keys;
}

// Lets a case read as typed text followed by editing keys. The left side is taken by value, so it
// can be extended and returned without touching the caller's keys.
Keys operator+(Keys first, const Keys& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A keyboard that types a script, then Enter, and notes at each wait whether the cursor is
// shown and where the echo has left it.
struct ScriptedKeys final : KeySource {
  // Must be the console that LineInput writes to, and must outlive this object, which holds only a
  // reference.
  const Console& console;
  std::deque<Key> keys;
  std::vector<bool> shown;
  CursorPosition at_enter{};
  ScriptedKeys(const Console& c, const Keys& script)
      : console(c), keys(script.begin(), script.end()) {}
  Key WaitForKey() override {
    // Noted before the key is taken, so it is the state a user would see while the input waits.
    shown.push_back(!console.CursorHidden());
    // An empty script answers Enter, so the input can finish however few keys a case lists. Keys
    // behind an Enter in the script simply stay unread if the input ends there.
    const Key key = keys.empty() ? kEnter : keys.front();
    if (!keys.empty()) keys.pop_front();
    // Read before Enter is handed over, so the position is still that of the echo, not of the line
    // that follows it.
    if (key == kEnter) at_enter = console.Screen().Cursor();
    return key;
  }
};

// 53 characters long, so from column 1 the echo starts in column 54, where the table expects it.
constexpr std::string_view kPrompt = "                        PatHste <ENTER> gia synExish ";
constexpr std::string_view kTexts[] = {"", kPrompt, "Name"};
// The first two bytes are the number of the prompt in kTexts, low byte first. In the third, 0x40
// drops the question mark, 0x80 drops the newline, and the low six bits are the number of items
// less one. One kind byte follows for one to eight items.
constexpr std::uint8_t kContinue[] = {1, 0, 0x40, 0x00};      // the continue prompt
constexpr std::uint8_t kAsk[] = {2, 0, 0x80 | 0x01, 0x00};    // "Name? ", NoNewline, two items
constexpr std::uint8_t kPastTheTable[] = {3, 0, 0x40, 0x00};  // a reference to no fixed text

std::string PromptThen(std::string_view typed) { return std::string(kPrompt) + std::string(typed); }

// One prompted input: the keys typed after the prompt, the line they store, rows of the screen
// as they then read (blanks at their ends dropped), and where the cursor stands.
struct EditCase {
  const char* name;
  Keys keys;  // then Enter
  std::string line;
  // Only the rows listed are compared; what stands on the others is not checked.
  std::map<int, std::string> rows;
  // Left empty, this and the next field skip their check.
  std::optional<CursorPosition> at_enter;  // where the echo left the cursor when Enter came
  std::optional<CursorPosition> after;     // once the input is over
  int prompt_row = 21;
  // A view, not a copy: it must point at an array that outlives the case, as the constants above
  // do.
  std::span<const std::uint8_t> operands = kContinue;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class Editing : public ::testing::TestWithParam<EditCase> {};

// Clears the model, puts the cursor at column 1 of the prompt's row, runs one input and compares
// what it left behind.
TEST_P(Editing, StoresTheLineAndLeavesTheScreen) {
  const EditCase& c = GetParam();
  ModelConsole model;
  model.console.Clear();
  model.console.PlaceCursor(static_cast<std::int16_t>(c.prompt_row), 1, Position{1});
  ScriptedKeys keys(model.console, c.keys);
  InputLine line;
  LineInput(model.console, keys, InputOperands::From(c.operands), kTexts, line);

  EXPECT_EQ(line.characters, c.line);
  // The new line is still unread, so taking items from it begins at its first character.
  EXPECT_EQ(line.scan, 0u);
  for (const auto& [row, text] : c.rows) {
    std::string expected = text;
    // For a text that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, so
    // the whole text is erased as intended.
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(Trimmed(model.screen, row), expected) << "row " << row;
  }
  if (c.at_enter) EXPECT_EQ(keys.at_enter, *c.at_enter);
  if (c.after) EXPECT_EQ(model.screen.Cursor(), *c.after);
  // The cursor is shown at every wait for a key, and hidden again afterwards.
  EXPECT_EQ(keys.shown, std::vector<bool>(keys.shown.size(), true));
  EXPECT_TRUE(model.console.CursorHidden());
}

// With "bc" behind it this makes 256 keys: the c is ignored as the 256th, and Backspace removes
// the b. Prompt and line then fill 53 + 254 = 307 cells, three rows of 80 and 67 more, so the
// cursor stands in row 4, column 68.
const std::string kTyped254 = std::string(254, 'a');
// From column 54 these fill the row up to column 79. One more x lands in column 80 and leaves a
// wrap owed, which is the state the two wrapping cases erase from.
const std::string kX26(26, 'x');

// Expected positions follow from the prompt ending in column 53. A tab moves the echo from 54 to
// 57, and Backspace then steps to 56, not back to 54, though the tab leaves the line whole. With
// the prompt in row 24, the owed wrap scrolls it up to 23 before the erase. Ctrl-L clears the
// screen but stays in the line, so "cd" shows alone in row 1. After Esc the first Enter ends the
// input and "never" goes unread.
INSTANTIATE_TEST_SUITE_P(
    TheTable, Editing,
    ::testing::Values(EditCase{"enter_alone",
                               {},
                               "",
                               {{21, PromptThen("")}},
                               CursorPosition{21, 54},
                               CursorPosition{22, 1}},
                      EditCase{"echo_from_column_54",
                               Typed("abc"),
                               "abc",
                               {{21, PromptThen("abc")}},
                               CursorPosition{21, 57},
                               CursorPosition{22, 1}},
                      EditCase{"the_256th_key_is_ignored_and_backspace_removes_the_255th",
                               Typed(kTyped254 + "bc") + Keys{kBackspace},
                               kTyped254,
                               {{4, std::string(67, 'a')}},
                               CursorPosition{4, 68},
                               CursorPosition{5, 1},
                               1},
                      EditCase{"editing_keys_on_an_empty_line_do_nothing",
                               {kBackspace, kLeft, kEsc, kBackspace},
                               "",
                               {{21, PromptThen("")}},
                               CursorPosition{21, 54}},
                      EditCase{"esc_blanks_what_was_typed",
                               Typed("abc") + Keys{kEsc, kEnter} + Typed("never"),
                               "",
                               {{21, PromptThen("")}},
                               CursorPosition{21, 54}},
                      EditCase{"left_is_backspace",
                               Typed("abc") + Keys{kLeft} + Typed("d"),
                               "abd",
                               {{21, PromptThen("abd")}},
                               CursorPosition{21, 57}},
                      EditCase{"typing_wraps_past_column_80_and_backspace_comes_back",
                               Typed(kX26 + "x") + Keys{kBackspace},
                               kX26,
                               {{21, PromptThen(kX26)}, {22, ""}},
                               CursorPosition{21, 80}},
                      EditCase{"an_owed_wrap_on_the_last_window_row_scrolls_before_the_erase",
                               Typed(kX26 + "x") + Keys{kBackspace},
                               kX26,
                               {{23, PromptThen(kX26)}, {24, ""}},
                               CursorPosition{23, 80},
                               std::nullopt,
                               24},
                      EditCase{"keys_without_a_code_are_stored_as_zero",
                               {kUp, kF1, Code('a')},
                               std::string("\0\0a", 3),
                               {{21, PromptThen(std::string("\0\0a", 3))}},
                               CursorPosition{21, 57}},
                      EditCase{"a_tab_moves_the_echo_to_the_next_stop",
                               Typed("\t"),
                               "\t",
                               {{21, PromptThen("")}},
                               CursorPosition{21, 57}},
                      EditCase{"backspace_steps_back_one_cell_over_a_tab",
                               Typed("\t") + Keys{kBackspace},
                               "",
                               {{21, PromptThen("")}},
                               CursorPosition{21, 56}},
                      EditCase{"ctrl_l_clears_the_screen_and_the_line_goes_on",
                               Typed("ab\x0c"
                                     "cd"),
                               "ab\x0c"
                               "cd",
                               {{1, "cd"}, {21, ""}},
                               CursorPosition{1, 3}},
                      EditCase{"ctrl_c_is_the_glyph_of_code_3",
                               Typed("\x03"),
                               "\x03",
                               {{21, PromptThen("\x03")}},
                               CursorPosition{21, 55}},
                      EditCase{"a_question_mark_and_no_newline_as_the_options_say",
                               Typed("x"),
                               "x",
                               {{5, "Name? x"}},
                               CursorPosition{5, 8},
                               CursorPosition{5, 8},
                               5,
                               kAsk},
                      EditCase{"a_prompt_reference_past_the_table_writes_no_prompt",
                               Typed("x"),
                               "x",
                               {{5, "x"}},
                               CursorPosition{5, 2},
                               CursorPosition{6, 1},
                               5,
                               kPastTheTable}),
    [](const auto& info) { return std::string(info.param.name); });

// Named options make the same operands as the stored record: the prompt, the options byte, and
// one kind byte for each eight items.
TEST(InputOperands, ByNameAsStored) {
  struct Case {
    InputOptions options;
    std::vector<std::uint8_t> stored;
  };
  // Three items without a newline give 0x80 | 2 = 0x82. Nine items need a second kind byte, so the
  // record has 2 + 1 + 2 = 5 bytes; sixty-four need eight, which makes 11.
  const Case cases[] = {
      {{}, {7, 0, 0x00, 0}},
      {{.no_question_mark = true}, {7, 0, 0x40, 0}},
      {{.no_newline = true, .items = 3}, {7, 0, 0x82, 0}},
      {{.items = 9}, {7, 0, 0x08, 0, 0}},
      {{.items = 64}, {7, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [options, stored] : cases) {
    const InputOperands named = InputOperands::Prompt(7, options);
    const InputOperands read = InputOperands::From(stored);
    EXPECT_EQ(named.prompt, read.prompt);
    EXPECT_EQ(named.options, read.options);
    EXPECT_EQ(named.Size(), read.Size());
    EXPECT_EQ(named.Size(), stored.size());
  }
}

// The low bits 63 mean 64 items and so eight kind bytes: 2 + 1 + 8 = 11. The 0xEE behind them
// belongs to whatever comes next and must not be counted.
TEST(InputOperands, StepsOverTheItemKindBytes) {
  constexpr std::uint8_t kRecord[] = {0x34, 0x12, 0x40 | 63, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  const InputOperands operands = InputOperands::From(kRecord);
  EXPECT_EQ(operands.prompt, 0x1234);
  EXPECT_EQ(operands.Items(), 64);
  EXPECT_EQ(operands.Size(), 11u);
  EXPECT_TRUE(operands.NoQuestionMark());
  EXPECT_FALSE(operands.NoNewline());
  EXPECT_EQ(InputOperands::From(kContinue).Size(), 4u);
}

struct ItemCase {
  std::string typed;
  // What successive calls return, which may be more items than the line holds.
  std::vector<std::string> items;
};

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, AreTakenInOrder) {
  auto texts = std::make_unique<TextSpace>();
  // One line serves all the calls: it carries the place reached, so each call goes on where the
  // last one stopped.
  InputLine line{GetParam().typed, 0};
  for (const std::string& expected : GetParam().items) {
    NewText item = NextStringItem(line, *texts);
    ASSERT_EQ(item.error, kNoError);
    EXPECT_EQ(item.text.View(), expected) << testing::PrintToString(GetParam().typed);
  }
}

// Blanks, tabs and line feeds before an item are dropped, but blanks behind an unquoted one are
// kept. A quote counts only at the start of an item, where it protects commas and runs to the next
// quote or the end of the line. After the closing quote, blanks and one comma are passed over;
// without a comma, as in "a,b"xyz, the rest is simply the next item. A line that has run out gives
// empty items, not an error.
INSTANTIATE_TEST_SUITE_P(
    TheTable, Items,
    ::testing::Values(ItemCase{"", {""}}, ItemCase{"  abc  ", {"abc  "}},
                      ItemCase{"abc,def", {"abc"}}, ItemCase{" \"a,b\" ,c", {"a,b"}},
                      ItemCase{"\"a,b\"xyz", {"a,b"}}, ItemCase{"\"abc", {"abc"}},
                      ItemCase{"\"", {""}}, ItemCase{",abc", {""}}, ItemCase{"ab\"c,d", {"ab\"c"}},
                      ItemCase{"\t\nx", {"x"}}, ItemCase{"\"a,b\"xyz", {"a,b", "xyz"}},
                      ItemCase{"abc", {"abc", ""}}, ItemCase{" \"a,b\" ,c", {"a,b", "c"}},
                      ItemCase{"a,,b", {"a", "", "b", ""}}));

// The two long texts take 65534 characters between them, after which even three more find no room.
// The failure comes back in the item's error field, so a caller has to look there before using the
// text.
TEST(Items, ATextSpaceWithNoRoomIsError14) {
  auto texts = std::make_unique<TextSpace>();
  NewText a = RepeatChar(*texts, 32767, "a");
  NewText b = RepeatChar(*texts, 32767, "b");
  InputLine line{"xyz", 0};
  EXPECT_EQ(NextStringItem(line, *texts).error, kTextSpaceFull);
}

}  // namespace
}  // namespace tokos
