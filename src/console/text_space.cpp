/*
 * Texts are handles onto slots, and a slot holds the offset and length of bytes packed into one
 * fixed array. Reserve places new bytes at the top of that array, while releasing a text only
 * frees its slot and lowers the count in use. The gaps left behind are closed by Compact once the
 * top has no room, and handles survive this because they keep slot numbers, not addresses.
 */
#include "console/text_space.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace tokos {

Text::Text(Text&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)), slot_(std::exchange(other.slot_, -1)) {}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    Release();
    space_ = std::exchange(other.space_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

Text::~Text() { Release(); }

void Text::Release() {
  // Resetting the slot to -1 afterwards makes a second release, or the destructor after a move, do
  // nothing.
  if (slot_ >= 0) space_->Release(slot_);
  space_ = nullptr;
  slot_ = -1;
}

std::string_view Text::View() const {
  if (slot_ < 0) return {};
  const auto& slot = space_->slots_[static_cast<std::size_t>(slot_)];
  return {space_->bytes_.data() + slot.offset, slot.length};
}

std::size_t Text::Size() const { return View().size(); }

NewText TextSpace::Make(std::string_view bytes) {
  char* target = nullptr;
  NewText made = Reserve(bytes.size(), &target);
  // The target stays null for zero length, which succeeds without taking a slot.
  if (made.error == kNoError && target != nullptr) std::memcpy(target, bytes.data(), bytes.size());
  return made;
}

NewText TextSpace::MakeFilled(std::size_t length, char byte) {
  char* target = nullptr;
  NewText made = Reserve(length, &target);
  if (made.error == kNoError && target != nullptr) std::memset(target, byte, length);
  return made;
}

NewText TextSpace::Reserve(std::size_t length, char** bytes) {
  if (length == 0) return {};
  // Measured against live bytes, not the top, so passing here guarantees that compaction makes
  // enough room.
  if (length > kMaxTextLength || in_use_ + length > kCapacity) return {{}, kTextSpaceFull};
  auto* const made_end = slots_.begin() + static_cast<std::ptrdiff_t>(slots_made_);
  auto* free_slot =
      std::find_if(slots_.begin(), made_end, [](const Slot& slot) { return !slot.live; });
  if (free_slot == made_end) {
    if (slots_made_ == slots_.size()) return {{}, kTextSpaceFull};
    // The new slot is cleared before Compact can scan it, since its memory was never set.
    ++slots_made_;
    *free_slot = {};
  }
  if (top_ + length > kCapacity) Compact();
  *free_slot = {static_cast<std::uint32_t>(top_), static_cast<std::uint32_t>(length), true};
  *bytes = bytes_.data() + top_;
  top_ += length;
  in_use_ += length;
  return {Text(this, static_cast<int>(free_slot - slots_.begin())), kNoError};
}

void TextSpace::Compact() {
  std::array<int, kSlots> order{};
  auto* const made_end = order.begin() + static_cast<std::ptrdiff_t>(slots_made_);
  std::iota(order.begin(), made_end, 0);
  auto* const live_end = std::stable_partition(
      order.begin(), made_end, [this](int i) { return slots_[static_cast<std::size_t>(i)].live; });
  std::sort(order.begin(), live_end, [this](int a, int b) {
    return slots_[static_cast<std::size_t>(a)].offset < slots_[static_cast<std::size_t>(b)].offset;
  });
  // Going in offset order, each text moves down or stays, so none overwrites one still to be
  // moved: lengths 10 at 0 and 5 at 30 end at 0 and 10, with the top at 15.
  std::size_t next = 0;
  for (auto* it = order.begin(); it != live_end; ++it) {
    Slot& slot = slots_[static_cast<std::size_t>(*it)];
    std::memmove(bytes_.data() + next, bytes_.data() + slot.offset, slot.length);
    slot.offset = static_cast<std::uint32_t>(next);
    next += slot.length;
  }
  top_ = next;
}

void TextSpace::Release(int slot) {
  Slot& released = slots_[static_cast<std::size_t>(slot)];
  in_use_ -= released.length;
  released = {};
}

NewText RepeatChar(TextSpace& space, std::int16_t count, std::string_view text) {
  if (count < 0 || text.empty()) return {{}, kBadArgument};
  return space.MakeFilled(static_cast<std::size_t>(count), text.front());
}

}  // namespace tokos
