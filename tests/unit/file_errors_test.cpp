// The errno table, against the manual's list of numbers and through the loader that reads a file.
#include "platform/linux/file_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "lifecycle/handoff_stamp.hpp"
#include "lifecycle/module_format.hpp"
#include "platform/linux/module_loader.hpp"

namespace tokos {
namespace {

// The numbers tokos-intro(1) lists for a hand-over that fails: each ".TP" of its HAND-OVER
// section, followed by ".B number".
std::set<ErrorNumber> NumbersTheManualLists() {
  std::ifstream page(TOKOS_SOURCE_DIR "/man/tokos-intro.1");
  std::set<ErrorNumber> numbers;
  bool in_section = false;
  bool after_tp = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) in_section = line == ".SH HAND-OVER";
    if (in_section && after_tp && line.starts_with(".B "))
      numbers.insert(static_cast<ErrorNumber>(std::stoi(line.substr(3))));
    after_tp = line == ".TP";
  }
  return numbers;
}

TEST(ErrnoTable, EveryNumberItGivesIsOneTheManualLists) {
  const std::set<ErrorNumber> listed = NumbersTheManualLists();
  ASSERT_FALSE(listed.empty());
  EXPECT_TRUE(listed.contains(FileErrorNumber(0)));  // an errno the table does not know
  std::set<int> seen;
  for (const ErrnoRow& row : ErrnoTable()) {
    EXPECT_TRUE(seen.insert(row.error).second) << std::strerror(row.error) << " twice";
    for (const ErrorNumber number : {row.file, row.state, row.exec})
      EXPECT_TRUE(listed.contains(number)) << std::strerror(row.error) << ": " << number;
  }
}

// A module file whose every read fails with the errno.
class FailingFile final : public ModuleSource {
 public:
  explicit FailingFile(int error) : error_(error) {}
  long ReadAt(std::uint64_t /*offset*/, std::uint8_t* /*into*/,
              std::size_t /*count*/) const override {
    return -error_;
  }
  long long Size() const override { return 1 << 20; }
  CodeImage CodeInPlace(std::uint64_t /*size*/) override { return {}; }
  std::optional<CodeImage> SealedCopy(const char* /*name*/, std::uint64_t /*offset*/,
                                      std::uint64_t /*size*/) override {
    return std::nullopt;
  }

 private:
  int error_;
};

// What the hand-over reports when the module file cannot be read, by what the system says.
TEST(FileErrorNumber, AModuleFileThatCannotBeReadIsNumberedByWhy) {
  const std::pair<int, ErrorNumber> cases[] = {
      {ENOENT, 53},      {ELOOP, 53},     {ENAMETOOLONG, 53}, {ENOTDIR, 76},  {EMFILE, 67},
      {ENFILE, 67},      {EACCES, 75},    {EPERM, 75},        {EISDIR, 75},   {EROFS, 75},
      {ETXTBSY, 75},     {ENOMEDIUM, 71}, {EBUSY, 71},        {EAGAIN, 71},   {EIO, 72},
      {EMEDIUMTYPE, 72}, {EBADMSG, 72},   {EUCLEAN, 72},      {ENODATA, 72},  {ESPIPE, 72},
      {ENXIO, 57},       {ENODEV, 57},    {ESTALE, 57},       {ENOTCONN, 57}, {ETIMEDOUT, 57},
      {EHOSTDOWN, 57},   {EREMOTEIO, 57}, {ECONNRESET, 57},   {ENOLINK, 57},  {EOVERFLOW, 51},
      {EFBIG, 51},       {ENOMEM, 51},    {EFAULT, 51},       {EBADF, 51},    {EINVAL, 51},
  };
  LoaderLimits limits;
  limits.stamp = RunningStamp();
  limits.memory_held = std::uint64_t{1} << 30;
  for (const auto& [error, number] : cases) {
    FailingFile file(error);
    EXPECT_EQ(LoadModule(file, limits).error, number) << std::strerror(error);
  }
}

// The exec's own failures, after every check passed; a test cannot make most of them happen
// (ETXTBSY it can: tests/e2e/handover_test.cpp).
TEST(ExecErrorNumber, AfterEveryCheckPassed) {
  const std::pair<int, ErrorNumber> cases[] = {
      {ENOEXEC, 206}, {EACCES, 75}, {EPERM, 75},  {ETXTBSY, 75}, {ENOMEM, 258},
      {E2BIG, 7},     {ENOENT, 53}, {EMFILE, 67}, {ENFILE, 67},  {EIO, 51}};
  for (const auto& [error, number] : cases)
    EXPECT_EQ(ExecErrorNumber(error), number) << std::strerror(error);
}

// The state's memory file: no room is 7, anything else as for a file.
TEST(StateFileErrorNumber, NoRoomIsSevenTheRestAsForAFile) {
  EXPECT_EQ(StateFileErrorNumber(ENOMEM), 7);
  EXPECT_EQ(StateFileErrorNumber(ENOSPC), 7);
  EXPECT_EQ(StateFileErrorNumber(EMFILE), 67);
  EXPECT_EQ(StateFileErrorNumber(EINVAL), 51);
}

}  // namespace
}  // namespace tokos
