/*
 * Checks the store that texts are kept in: how many bytes it holds, when they come back, and that
 * live texts keep their contents when they are moved. MakeFilled, Make and RepeatChar return a
 * NewText, an error beside a Text that owns its bytes; assigning over that Text gives them back.
 * The space is declared first in each test, so it is destroyed after the texts made from it.
 */
#include "console/text_space.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tokos {
namespace {

TEST(RepeatChar, MakesCopiesOfTheFirstByte) {
  auto space = std::make_unique<TextSpace>();
  // Just the first byte of the text counts; " and more" gives 79 blanks.
  NewText blanks = RepeatChar(*space, 79, " and more");
  ASSERT_EQ(blanks.error, kNoError);
  EXPECT_EQ(blanks.text.View(), std::string(79, ' '));
  // A count of zero is accepted and gives an empty text, unlike an empty source text, which is
  // refused below.
  NewText none = RepeatChar(*space, 0, "x");
  ASSERT_EQ(none.error, kNoError);
  EXPECT_EQ(none.text.View(), "");
}

TEST(RepeatChar, RefusesANegativeCountOrAnEmptyText) {
  auto space = std::make_unique<TextSpace>();
  EXPECT_EQ(RepeatChar(*space, -1, "x").error, kBadArgument);
  EXPECT_EQ(RepeatChar(*space, 5, "").error, kBadArgument);
  EXPECT_EQ(RepeatChar(*space, -1, "").error, kBadArgument);
  // A refused call must not keep any bytes.
  EXPECT_EQ(space->BytesInUse(), 0u);
}

TEST(TextSpace, AFullSpaceIsError14UntilATextIsReleased) {
  auto space = std::make_unique<TextSpace>();
  NewText a = RepeatChar(*space, 32767, "a");
  NewText b = RepeatChar(*space, 32767, "b");
  ASSERT_EQ(a.error, kNoError);
  ASSERT_EQ(b.error, kNoError);
  // 32767 + 32767 = 65534 are taken, so 3 more would make 65537, one over the capacity of 65536.
  EXPECT_EQ(RepeatChar(*space, 3, "c").error, kTextSpaceFull);
  NewText two = RepeatChar(*space, 2, "d");  // 65534 + 2 is exactly the capacity
  ASSERT_EQ(two.error, kNoError);
  EXPECT_EQ(RepeatChar(*space, 1, "e").error, kTextSpaceFull);

  a.text = Text{};  // the variable gets a new text: the old one is released
  NewText c = RepeatChar(*space, 32767, "c");
  ASSERT_EQ(c.error, kNoError);
  EXPECT_EQ(b.text.View(), std::string(32767, 'b'));
  EXPECT_EQ(c.text.View(), std::string(32767, 'c'));
  EXPECT_EQ(two.text.View(), "dd");
}

TEST(TextSpace, LiveTextsMoveTogetherToMakeRoom) {
  auto space = std::make_unique<TextSpace>();
  std::vector<Text> texts;
  for (int i = 0; i < 8; ++i) {
    NewText made = space->MakeFilled(8000, static_cast<char>('a' + i));
    ASSERT_EQ(made.error, kNoError);
    texts.push_back(std::move(made.text));
  }
  // Eight texts took 64000 bytes. Each hole is 8000 long and 1536 are free at the end, so 30000
  // fit nowhere in one piece, though 33536 are free in total. The four live texts have to move,
  // and their View must follow them.
  for (int i = 0; i < 8; i += 2) texts[static_cast<std::size_t>(i)] = Text{};  // holes everywhere
  NewText big = space->MakeFilled(30000, 'z');
  ASSERT_EQ(big.error, kNoError);
  for (int i = 1; i < 8; i += 2) {
    EXPECT_EQ(texts[static_cast<std::size_t>(i)].View(),
              std::string(8000, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(big.text.View(), std::string(30000, 'z'));
  EXPECT_EQ(space->BytesInUse(), 4u * 8000 + 30000);
}

// A slot freed early and used again holds a text above the texts of later slots: moving the
// texts together in slot order would write it over them.
TEST(TextSpace, TextsMoveTogetherInTheOrderTheyStand) {
  auto space = std::make_unique<TextSpace>();
  NewText first = space->MakeFilled(1000, 'a');
  NewText second = space->MakeFilled(1000, 'b');
  first.text = Text{};
  NewText reused = space->MakeFilled(2000, 'c');  // the first slot, above the second text
  // With this text 1000 + 1000 + 2000 + 32767 = 36767 bytes have been handed out, and another
  // 32767 above them would end at 69534, past the capacity.
  NewText spent = space->MakeFilled(32767, 'x');
  spent.text = Text{};
  NewText large = space->MakeFilled(32767, 'y');  // past the top: the live texts move down
  ASSERT_EQ(large.error, kNoError);
  EXPECT_EQ(second.text.View(), std::string(1000, 'b'));
  EXPECT_EQ(reused.text.View(), std::string(2000, 'c'));
  EXPECT_EQ(large.text.View(), std::string(32767, 'y'));
}

TEST(TextSpace, ReleasingOnAssignmentFreesTheOldText) {
  auto space = std::make_unique<TextSpace>();
  Text variable;
  for (int i = 0; i < 1000; ++i) {
    NewText made = space->Make("a text that is made again and again");
    ASSERT_EQ(made.error, kNoError) << i;
    // The old text is released here and the new one changes owner; made, now empty, must not
    // release it again at the end of the loop.
    variable = std::move(made.text);
  }
  // 1000 texts of 35 bytes are 35000, which would fit even if nothing came back. The loop would
  // not notice a leak; this count does.
  EXPECT_EQ(space->BytesInUse(), variable.Size());
}

}  // namespace
}  // namespace tokos
