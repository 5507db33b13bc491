#include "console/line_input.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/model_console.hpp"

namespace tokos {
namespace {

using test::ModelConsole;
using test::Trimmed;

constexpr Key Code(int code) { return Key{static_cast<std::uint8_t>(code), 0}; }
constexpr Key kLeft{0, kScanLeft};
constexpr Key kUp{0, 72};
constexpr Key kF1{0, 59};

// A keyboard that types a script, then Enter.
struct ScriptedKeys final : KeySource {
  std::deque<Key> keys;
  explicit ScriptedKeys(std::initializer_list<Key> script) : keys(script) {}
  void Type(std::string_view text) {
    for (const char c : text) keys.push_back(Code(static_cast<unsigned char>(c)));
  }
  Key WaitForKey() override {
    if (keys.empty()) return Code(13);
    const Key key = keys.front();
    keys.pop_front();
    return key;
  }
};

constexpr std::string_view kPrompt = "                        PatHste <ENTER> gia synExish ";
constexpr std::string_view kTexts[] = {"", kPrompt, "Name"};
constexpr std::uint8_t kContinue[] = {1, 0, 0x40, 0x00};

struct Editor {
  ModelConsole model;
  InputLine line;
  void Prompt(ScriptedKeys keys, int row = 21, std::span<const std::uint8_t> record = kContinue) {
    model.console.Clear();
    model.console.PlaceCursor(static_cast<std::int16_t>(row), 1, Position{1});
    LineInput(model.console, keys, InputOperands::From(record), kTexts, line);
  }
  std::string Row(int row) const { return Trimmed(model.screen, row); }
};

TEST(LineInput, EnterAloneGivesAnEmptyLineAndANewRow) {
  Editor editor;
  editor.Prompt(ScriptedKeys{});
  EXPECT_EQ(editor.line.characters, "");
  EXPECT_EQ(editor.Row(21), Trimmed(editor.model.screen, 21));
  EXPECT_EQ(editor.model.screen.RowText(21).substr(0, 53), kPrompt);
  EXPECT_EQ(editor.model.screen.Cursor(), (CursorPosition{22, 1}));
  EXPECT_TRUE(editor.model.console.CursorHidden());
}

TEST(LineInput, EchoesFromColumn54) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type("abc");
  editor.Prompt(keys);
  EXPECT_EQ(editor.model.screen.RowText(21).substr(53, 4), "abc ");
  EXPECT_EQ(editor.line.characters, "abc");
}

TEST(LineInput, TheCursorIsShownOnlyWhileTheLineIsRead) {
  Editor editor;
  struct Watching final : KeySource {
    const Console* console = nullptr;
    bool shown_while_reading = false;
    Key WaitForKey() override {
      shown_while_reading = !console->CursorHidden();
      return Code(13);
    }
  } keys;
  keys.console = &editor.model.console;
  editor.model.console.Clear();
  LineInput(editor.model.console, keys, InputOperands::From(kContinue), kTexts, editor.line);
  EXPECT_TRUE(keys.shown_while_reading);
  EXPECT_TRUE(editor.model.console.CursorHidden());
}

TEST(LineInput, The256thKeyIsIgnoredAndBackspaceRemovesThe255th) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type(std::string(254, 'a') + "bc");
  keys.keys.push_back(Code(8));
  editor.Prompt(keys, 1);
  EXPECT_EQ(editor.line.characters, std::string(254, 'a'));
  // 53 prompt + 254 typed: the cursor stands after the 254th character.
  EXPECT_EQ(editor.model.screen.Cursor(), (CursorPosition{5, 1}));
}

TEST(LineInput, BackspaceAndLeftOnAnEmptyLineDoNothing) {
  Editor editor;
  editor.Prompt(ScriptedKeys{Code(8), kLeft, Code(27), Code(8)});
  EXPECT_EQ(editor.model.screen.RowText(21).substr(0, 53), kPrompt);
  EXPECT_EQ(editor.line.characters, "");
}

TEST(LineInput, EscBlanksWhatWasTyped) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type("abc");
  keys.keys.push_back(Code(27));
  keys.keys.push_back(Code(13));
  keys.Type("never");
  editor.Prompt(keys);
  EXPECT_EQ(editor.model.screen.RowText(21).substr(53, 3), "   ");
  EXPECT_EQ(editor.line.characters, "");
}

TEST(LineInput, LeftIsBackspace) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type("abc");
  keys.keys.push_back(kLeft);
  keys.Type("d");
  editor.Prompt(keys);
  EXPECT_EQ(editor.line.characters, "abd");
  EXPECT_EQ(editor.model.screen.RowText(21).substr(53, 4), "abd ");
}

TEST(LineInput, TypingWrapsPastColumn80AndBackspaceComesBack) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type(std::string(27, 'x'));  // columns 54 to 80: the cursor goes on to row 22
  keys.keys.push_back(Code(8));     // from column 1 back over the edge
  struct Stop final : KeySource {
    ScriptedKeys& inner;
    const TextScreen& screen;
    CursorPosition at_enter{};
    Stop(ScriptedKeys& k, const TextScreen& s) : inner(k), screen(s) {}
    Key WaitForKey() override {
      if (inner.keys.empty()) at_enter = screen.Cursor();
      return inner.WaitForKey();
    }
  } watching{keys, editor.model.screen};
  editor.model.console.Clear();
  editor.model.console.PlaceCursor(21, 1, Position{1});
  LineInput(editor.model.console, watching, InputOperands::From(kContinue), kTexts, editor.line);
  EXPECT_EQ(watching.at_enter, (CursorPosition{21, 80}));
  EXPECT_EQ(editor.model.screen.RowText(21).substr(79), " ");
  EXPECT_EQ(editor.Row(22), "");
  EXPECT_EQ(editor.line.characters, std::string(26, 'x'));
}

TEST(LineInput, AnOwedWrapOnTheLastWindowRowScrollsBeforeTheErase) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type(std::string(27, 'x'));  // fills row 24 to column 80: the wrap is owed
  keys.keys.push_back(Code(8));
  editor.Prompt(keys, 24);
  // The erase scrolled first: the prompt row is now row 23, its last cell blank.
  EXPECT_EQ(editor.model.screen.RowText(23).substr(0, 53), kPrompt);
  EXPECT_EQ(editor.model.screen.RowText(23).substr(53), std::string(26, 'x') + " ");
  EXPECT_EQ(editor.line.characters, std::string(26, 'x'));
}

TEST(LineInput, KeysWithoutACodeAreStoredAsZero) {
  Editor editor;
  editor.Prompt(ScriptedKeys{kUp, kF1, Code('a')});
  EXPECT_EQ(editor.line.characters, std::string("\0\0a", 3));
  EXPECT_EQ(editor.model.screen.At(21, 54).character, 0);
  EXPECT_EQ(editor.model.screen.At(21, 56).character, 'a');
}

TEST(LineInput, ATabMovesTheEchoButBackspaceStepsBackOneCell) {
  Editor editor;
  ScriptedKeys keys{Code(9)};
  keys.keys.push_back(Code(8));
  struct Watch final : KeySource {
    ScriptedKeys& inner;
    const TextScreen& screen;
    std::vector<CursorPosition> seen;
    Watch(ScriptedKeys& k, const TextScreen& s) : inner(k), screen(s) {}
    Key WaitForKey() override {
      seen.push_back(screen.Cursor());
      return inner.WaitForKey();
    }
  } watching{keys, editor.model.screen};
  editor.model.console.Clear();
  editor.model.console.PlaceCursor(21, 1, Position{1});
  LineInput(editor.model.console, watching, InputOperands::From(kContinue), kTexts, editor.line);
  ASSERT_EQ(watching.seen.size(), 3u);
  EXPECT_EQ(watching.seen[1], (CursorPosition{21, 57}));  // the tab: 54 to the stop at 57
  EXPECT_EQ(watching.seen[2], (CursorPosition{21, 56}));
  EXPECT_EQ(editor.line.characters, "");
}

TEST(LineInput, CtrlLClearsTheScreenAndTheLineGoesOn) {
  Editor editor;
  ScriptedKeys keys{};
  keys.Type(
      "ab\x0c"
      "cd");
  editor.Prompt(keys);
  EXPECT_EQ(editor.line.characters,
            "ab\x0c"
            "cd");
  EXPECT_EQ(editor.Row(1), "cd");
  EXPECT_EQ(editor.Row(21), "");
}

TEST(LineInput, CtrlCIsTheGlyphOfCode3) {
  Editor editor;
  editor.Prompt(ScriptedKeys{Code(3)});
  EXPECT_EQ(editor.line.characters, "\x03");
  EXPECT_EQ(editor.model.screen.At(21, 54).character, 3);
}

TEST(LineInput, AQuestionMarkAndNoNewlineAsTheOptionsSay) {
  Editor editor;
  constexpr std::uint8_t kAsk[] = {2, 0, 0x80 | 0x01, 0x00};  // NoNewline, two items
  ScriptedKeys keys{};
  keys.Type("x");
  editor.Prompt(keys, 5, kAsk);
  EXPECT_EQ(editor.Row(5), "Name? x");
  EXPECT_EQ(editor.model.screen.Cursor(), (CursorPosition{5, 8}));
}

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
  std::vector<std::string> items;
};

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, AreTakenInOrder) {
  auto texts = std::make_unique<TextSpace>();
  InputLine line{GetParam().typed, 0};
  for (const std::string& expected : GetParam().items) {
    NewText item = NextStringItem(line, *texts);
    ASSERT_EQ(item.error, kNoError);
    EXPECT_EQ(item.text.View(), expected) << testing::PrintToString(GetParam().typed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TheTable, Items,
    ::testing::Values(ItemCase{"", {""}}, ItemCase{"  abc  ", {"abc  "}},
                      ItemCase{"abc,def", {"abc"}}, ItemCase{" \"a,b\" ,c", {"a,b"}},
                      ItemCase{"\"a,b\"xyz", {"a,b"}}, ItemCase{"\"abc", {"abc"}},
                      ItemCase{"\"", {""}}, ItemCase{",abc", {""}}, ItemCase{"ab\"c,d", {"ab\"c"}},
                      ItemCase{"\t\nx", {"x"}}, ItemCase{"\"a,b\"xyz", {"a,b", "xyz"}},
                      ItemCase{"abc", {"abc", ""}}, ItemCase{" \"a,b\" ,c", {"a,b", "c"}},
                      ItemCase{"a,,b", {"a", "", "b", ""}}));

TEST(Items, ATextSpaceWithNoRoomIsError14) {
  auto texts = std::make_unique<TextSpace>();
  NewText a = RepeatChar(*texts, 32767, "a");
  NewText b = RepeatChar(*texts, 32767, "b");
  InputLine line{"xyz", 0};
  EXPECT_EQ(NextStringItem(line, *texts).error, kTextSpaceFull);
}

}  // namespace
}  // namespace tokos
