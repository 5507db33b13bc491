#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/error_number.hpp"

namespace tokos {

class TextSpace;

// A text that lives in the text space and belongs to the variable holding it. Giving the
// variable a new text (move assignment) releases the earlier one.
class Text {
 public:
  Text() = default;
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text();

  // Valid until the next text is made: making one may move the others.
  std::string_view View() const;
  std::size_t Size() const;

 private:
  friend class TextSpace;
  Text(TextSpace* space, int slot) : space_(space), slot_(slot) {}
  void Release();

  TextSpace* space_ = nullptr;
  int slot_ = -1;  // -1: the empty text, which takes no room
};

struct NewText {
  Text text;
  ErrorNumber error = kNoError;
};

// The fixed store of every text the program makes at run time. A text that does not fit, even
// after the live texts are moved together, is error 14.
class TextSpace {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  static constexpr std::size_t kMaxTextLength = 32767;
  static constexpr int kSlots = 512;

  TextSpace() = default;
  TextSpace(const TextSpace&) = delete;
  TextSpace& operator=(const TextSpace&) = delete;

  // A new text holding a copy of `bytes`, or `length` copies of `byte`.
  NewText Make(std::string_view bytes);
  NewText MakeFilled(std::size_t length, char byte);
  std::size_t BytesInUse() const { return in_use_; }

 private:
  friend class Text;
  // Without initialisers of its own, so that the slots never given out are left untouched
  // (initialisers would write all of them, and their pages, at start); a slot is set whole when
  // it is first made.
  struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    bool live;
  };
  NewText Reserve(std::size_t length, char** bytes);
  void Compact();
  void Release(int slot);

  std::size_t slots_made_ = 0;
  std::size_t top_ = 0;     // first byte never handed out since the last compaction
  std::size_t in_use_ = 0;  // bytes held by live texts
  // Only the first slots_made_ slots have ever been given out; the rest are free and, like the
  // bytes, left untouched until they are.
  std::array<Slot, kSlots> slots_;
  // Not cleared at start: a byte is read only after it was written, and 64 KiB left untouched
  // costs a run nothing.
  std::array<char, kCapacity> bytes_;
};

// A text of `count` copies of the first byte of `text`: 5 for a negative count or an empty
// text (tested in that order), 14 when the space is full.
NewText RepeatChar(TextSpace& space, std::int16_t count, std::string_view text);

}  // namespace tokos
