#include "lifecycle/module_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "lifecycle/bytes.hpp"
#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/handoff_state.hpp"
#include "lifecycle/web_image.hpp"

namespace tokos {
namespace {

TEST(CompleteFileName, AddsTheDefaultExtensionByTheLastFourCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"tt_l", "tt_l.CHN"},     {"PROG.X", "PROG.X"}, {"A.BCD", "A.BCD"},
      {"A.BCDE", "A.BCDE.CHN"}, {"PROG.", "PROG."},   {"DIR.X\\P", "DIR.X\\P.CHN"},
      {"D.X/P", "D.X/P"},       {"", ".CHN"},         {"a b", "a b.CHN"},
      {"TT_L", "TT_L.CHN"},     {"\\.", "\\."},       {".CHN", ".CHN"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(CompleteFileName(name), file) << name;
}

TEST(CompleteFileName, UsesTheFirst255CharactersOfALongName) {
  const std::string name = std::string(250, 'a') + ".XYZ" + std::string(46, 'b');  // 300 characters
  EXPECT_EQ(CompleteFileName(name), name.substr(0, 255) + ".CHN");
  const std::string dotted = std::string(252, 'a') + ".BC" + std::string(45, 'b');
  EXPECT_EQ(CompleteFileName(dotted),
            dotted.substr(0, 255));  // the full stop is the 3rd from the end
}

// The part of a file the page holds: its first `held` bytes. A read past them is noted, and finds
// nothing.
class HeldPart final : public ByteSource {
 public:
  HeldPart(const std::string& bytes, std::uint64_t held) : bytes_(bytes), held_(held) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    if (offset + count > held_) read_past_ = true;
    const std::uint64_t end = std::min<std::uint64_t>(held_, bytes_.size());
    if (offset >= end) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, end - offset);
    std::memcpy(into, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }
  bool ReadPast() const { return read_past_; }

 private:
  const std::string& bytes_;
  std::uint64_t held_;
  mutable bool read_past_ = false;
};

ModuleLimits PageLimits() {
  ModuleLimits limits;
  limits.stamp = RunningStamp();
  limits.memory_held = web_image::kPageMemory;
  return limits;
}

ErrorNumber Check(const ByteSource& file, std::uint64_t size) {
  WebImageCode code(web_image::kPageMemory);
  CheckedModule checked;
  return CheckModule(file, static_cast<long long>(size), PageLimits(), code, checked);
}

// A module for the page: its header as `change` leaves it, a web image, data, texts and
// relocations.
std::string PageModule(const std::function<void(module::Header&)>& change = {}) {
  const std::string wasm = std::string("\0asm\1\0\0\0", 8) + '\0' +
                           static_cast<char>(6 + kRuntimeMarker.size()) + '\5' + "tokos" +
                           std::string(kRuntimeMarker);
  const std::string code = EncodeWebImage("var TokosProgram;", wasm);
  const std::string data = "0123456789abcdef";
  const std::string texts = module::EncodeTexts({"one", "two"});
  const std::string relocations = module::EncodeRelocations({4});
  module::Header header;
  header.flags = module::kWebImage | module::kBuiltOnRuntime;
  header.stamp = RunningStamp();
  header.code_size = code.size();
  header.data_size = data.size();
  header.texts_size = texts.size();
  header.relocations_size = relocations.size();
  if (change) change(header);
  const auto head = module::EncodeHeader(header);
  return std::string(head.begin(), head.end()) + code + data + texts + relocations;
}

// Whatever a file is, the checks over as much of it as its extent says give the number they give
// over the whole file, and read nothing past it: with its size known (the answer's length) or
// not (a body that goes on, or ends within the extent).
TEST(ModuleExtent, HoldsAllTheChecksReadAndNoMore) {
  const std::string good = PageModule();
  const auto with = [](const std::function<void(module::Header&)>& change) {
    return PageModule(change);
  };
  const struct {
    const char* name;
    std::string file;
    ErrorNumber error;
  } cases[] = {
      {"a good module", good, kNoError},
      {"a good module, more behind it", good + std::string(5000, 'x'), kNoError},
      {"another stamp", with([](module::Header& h) { h.stamp ^= 1; }), kOtherStamp},
      {"another version", with([](module::Header& h) { h.version = 2; }), kBadModule},
      {"code beyond the page's memory", with([](module::Header& h) { h.code_size = 3ULL << 30; }),
       kTooBigForMemory},
      {"code of every size", with([](module::Header& h) { h.code_size = UINT64_MAX; }),
       kTooBigForMemory},
      {"data beyond its limit",
       with([](module::Header& h) { h.data_size = module::kMaxDataSize + 1; }), kTooBigForMemory},
      {"cut short in its code", good.substr(0, 200), kBadArgument},
      {"cut short in its texts", good.substr(0, good.size() - 6), kBadModule},
      {"texts beyond their limit",
       with([](module::Header& h) { h.texts_size = MaxTextsSize() + 1; }), kTextSpaceFull},
      {"texts of every size", with([](module::Header& h) { h.texts_size = UINT64_MAX; }),
       kTextSpaceFull},
      {"relocations of no whole number", with([](module::Header& h) { h.relocations_size = 3; }),
       kBadModule},
      {"too many relocations", with([](module::Header& h) {
         h.relocations_size = (module::kMaxRelocations + 1) * module::kRelocationSize;
       }),
       kNoRoom},
      {"more relocations than the file", with([](module::Header& h) { h.relocations_size = 400; }),
       kBadModule},
      {"its code before its header",
       with([](module::Header& h) { h.flags |= module::kCodeBeforeHeader; }), kBadModule},
      {"shorter than a header", good.substr(0, 100), kBadModule},
      {"empty", "", kBadModule},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Check(HeldPart(c.file, c.file.size()), c.file.size()), c.error) << c.name;
    const std::string first = c.file.substr(0, module::kHeaderSize);
    for (const bool size_known : {true, false}) {
      const auto extent = ModuleExtent(
          AsBytes(first), size_known ? std::optional<std::uint64_t>(c.file.size()) : std::nullopt,
          PageLimits());
      ASSERT_TRUE(extent.has_value()) << c.name;
      EXPECT_LE(*extent, module::kHeaderSize + web_image::kPageMemory + MaxTextsSize() +
                             module::kMaxRelocations * module::kRelocationSize)
          << c.name;
      const HeldPart held(c.file, *extent);
      const std::uint64_t size =
          size_known ? c.file.size() : std::min<std::uint64_t>(*extent, c.file.size());
      EXPECT_EQ(Check(held, size), c.error) << c.name << (size_known ? ", size known" : "");
      EXPECT_FALSE(held.ReadPast()) << c.name << (size_known ? ", size known" : "");
    }
  }
}

TEST(ModuleExtent, AFailedCheckOfTheHeaderOrAShortFileHoldsNothingMore) {
  const std::string good = PageModule();
  const std::string first = good.substr(0, module::kHeaderSize);
  EXPECT_EQ(ModuleExtent(AsBytes(first), std::nullopt, PageLimits()), good.size());
  EXPECT_EQ(ModuleExtent(AsBytes(first), 200, PageLimits()), module::kHeaderSize);
  const std::string stamped = PageModule([](module::Header& h) { h.stamp ^= 1; });
  EXPECT_EQ(
      ModuleExtent(AsBytes(stamped.substr(0, module::kHeaderSize)), std::nullopt, PageLimits()),
      module::kHeaderSize);
}

TEST(ModuleExtent, AFileWithoutAHeaderAtItsStartIsLookedAtToItsEnd) {
  const std::string text(200, 't');
  EXPECT_EQ(ModuleExtent(AsBytes(text.substr(0, module::kHeaderSize)), std::nullopt, PageLimits()),
            std::nullopt);
  // The standalone form: the module's header behind its code is within the tail held.
  EXPECT_GE(StandaloneTail(),
            module::kHeaderSize + module::kMaxDataSize + MaxTextsSize() + module::kTrailerSize);
  EXPECT_EQ(MostStandaloneFile(PageLimits()), web_image::kPageMemory + StandaloneTail());
}

// A file's bytes as a flaky source gives them: at most `most` bytes a call, a failure for any read
// that touches [fail_from, fail_to), and every call counted.
class CountedBytes final : public ByteSource {
 public:
  CountedBytes(const std::string& bytes, std::size_t most, std::uint64_t fail_from = 0,
               std::uint64_t fail_to = 0)
      : bytes_(bytes), most_(most), fail_from_(fail_from), fail_to_(fail_to) {}
  long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    ++calls;
    if (offset < fail_to_ && offset + count > fail_from_) return -EIO;
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>({count, most_, bytes_.size() - offset});
    std::memcpy(into, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }
  mutable int calls = 0;

 private:
  const std::string& bytes_;
  std::size_t most_;
  std::uint64_t fail_from_;
  std::uint64_t fail_to_;
};

// What each read gives through the read-ahead is what the file gives, whole, short or failed,
// the first time and again.
TEST(ReadAhead, GivesWhatTheSourceGives) {
  std::string file(10000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  struct Read {
    std::uint64_t offset;
    std::size_t count;
  };
  // The checks' reads of a standalone program, then reads across a block's end, past the end of
  // the file, larger than a block, of nothing, and touching the failing byte.
  const Read reads[] = {{0, 128},   {9984, 16}, {9856, 128}, {0, 4},      {0, 64},
                        {64, 560},  {624, 32},  {656, 132},  {4000, 200}, {8190, 10},
                        {9990, 50}, {10000, 8}, {20000, 8},  {100, 5000}, {7, 0},
                        {4095, 1},  {4096, 1},  {4990, 20},  {5000, 1}};
  // Whole, at most 100 bytes a call, and failing in one byte of the second block.
  const CountedBytes sources[] = {{file, 100000}, {file, 100}, {file, 100000, 5000, 5001}};
  for (const CountedBytes& source : sources) {
    const ReadAhead ahead(source);
    for (int round = 0; round < 2; ++round) {
      for (const auto& [offset, count] : reads) {
        std::string want(count, '\0');
        std::string got(count, '\0');
        const int direct =
            ReadFully(source, offset, reinterpret_cast<std::uint8_t*>(want.data()), count);
        const int through =
            ReadFully(ahead, offset, reinterpret_cast<std::uint8_t*>(got.data()), count);
        EXPECT_EQ(through, direct) << offset << "+" << count << " source " << &source - sources;
        if (direct == 0) EXPECT_EQ(got, want) << offset << "+" << count;
      }
    }
  }
}

// The checks of a standalone program read its first block and its last: two reads of the file,
// however many small reads they make.
TEST(ReadAhead, TheFirstAndLastBlocksAreReadOnce) {
  const std::string file(990960, 'x');
  const CountedBytes source(file, 1 << 20);
  const ReadAhead ahead(source);
  std::array<std::uint8_t, 560> into{};
  for (const auto& [offset, count] : {std::pair<std::uint64_t, std::size_t>{0, 128},
                                      {990944, 16},
                                      {990816, 128},
                                      {0, 4},
                                      {0, 64},
                                      {64, 560},
                                      {624, 32},
                                      {656, 132}}) {
    ASSERT_EQ(ReadFully(ahead, offset, into.data(), count), 0);
  }
  EXPECT_EQ(source.calls, 2);
}

}  // namespace
}  // namespace tokos
