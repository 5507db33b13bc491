/*
 * Carries a program's state across exec: one side encodes it into a sealed memory file, the other
 * finds the descriptor through an environment variable, decodes the bytes and closes it. The
 * encoding has no field tags, so the writer, the reader, the data offset and the layout text must
 * agree on one order and one set of widths. A second take finds nothing, because the first clears
 * the variable. Bytes that do not decode in full come back as none.
 */
#include "lifecycle/handoff.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "console/terminal.hpp"
#include "lifecycle/bytes.hpp"
#include "lifecycle/module_format.hpp"

namespace tokos {

namespace {

constexpr std::string_view kMagic = "TOKOSHO1";

// The marker's bytes in every program linked with this file, which every program that takes the
// state is: kept even though nothing reads them, and even in a stripped program.
[[gnu::used, gnu::section(".rodata.tokos_runtime")]] constexpr char kMarkerBytes[] =
    "tokos runtime: takes the hand-over state 1";
// The array needs its own literal, so this stops the build when that spelling drifts from
// kRuntimeMarker.
static_assert(std::string_view(kMarkerBytes) == kRuntimeMarker);

}  // namespace

std::string HandOffLayout() {
  // Every field in order with its width; a change here changes the compatibility stamp.
  return "tokos hand-over 1; magic 8; columns 1; cells " + std::to_string(kMaxRows * kMaxColumns) +
         " x (character 1, attribute 1); row 1; column 1; wrap 1; break 1; termios " +
         std::to_string(sizeof(termios)) +
         "; cooked 4; line feed 1; data 8+n; held 8+n; texts 8 x (8+n)";
}

// Sums what EncodeHandOff writes ahead of the data: the first 4 is row, column, wrap and break,
// the next 4 and 1 the cooked fields, the last 8 the data's own length.
std::size_t HandOffDataOffset() {
  return kMagic.size() + 1 + 2 * static_cast<std::size_t>(kMaxRows * kMaxColumns) + 4 +
         sizeof(termios) + 4 + 1 + 8;
}

std::string EncodeHandOff(const HandOffState& state) {
  ByteWriter out;
  out.Bytes(kMagic);
  out.Number(static_cast<std::uint64_t>(state.columns), 1);
  for (const Cell& cell : state.cells) {
    out.Number(cell.character, 1);
    out.Number(cell.attribute, 1);
  }
  out.Number(static_cast<std::uint64_t>(state.cursor.row), 1);
  out.Number(static_cast<std::uint64_t>(state.cursor.column), 1);
  out.Number(state.wrap_pending ? 1 : 0, 1);
  out.Number(state.break_request ? 1 : 0, 1);
  out.Bytes(
      std::string_view(reinterpret_cast<const char*>(&state.modes_at_start), sizeof(termios)));
  out.Number(static_cast<std::uint64_t>(state.cooked_bytes), 4);
  out.Number(state.cooked_enter_was_line_feed ? 1 : 0, 1);
  out.Sized(state.data);
  out.Sized(state.decoder_held);
  out.Number(state.texts.size(), 8);
  for (const std::string& text : state.texts) out.Sized(text);
  return out.Result();
}

std::optional<HandOffState> DecodeHandOff(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  if (in.Bytes(kMagic.size()) != kMagic) return std::nullopt;
  HandOffState state;
  state.columns = static_cast<int>(in.Number(1));
  for (Cell& cell : state.cells) {
    cell.character = static_cast<std::uint8_t>(in.Number(1));
    cell.attribute = static_cast<std::uint8_t>(in.Number(1));
  }
  state.cursor.row = static_cast<int>(in.Number(1));
  state.cursor.column = static_cast<int>(in.Number(1));
  state.wrap_pending = in.Number(1) != 0;
  state.break_request = in.Number(1) != 0;
  const std::string_view modes = in.Bytes(sizeof(termios));
  if (modes.size() == sizeof(termios))
    std::memcpy(&state.modes_at_start, modes.data(), sizeof(termios));
  state.cooked_bytes = static_cast<int>(in.Number(4));
  state.cooked_enter_was_line_feed = in.Number(1) != 0;
  state.data = std::string(in.Sized());
  state.decoder_held = std::string(in.Sized());
  const std::uint64_t count = in.Number(8);
  // The count comes from the bytes themselves; testing the reader each round ends the loop at the
  // first failed read, however large the count.
  for (std::uint64_t i = 0; i < count && in.Ok(); ++i) state.texts.emplace_back(in.Sized());
  // The column is held to the stored width, not to the widest screen: column 41 with 40 columns is
  // refused.
  const bool screen_fits = (state.columns == 40 || state.columns == kMaxColumns) &&
                           state.cursor.row >= 1 && state.cursor.row <= kMaxRows &&
                           state.cursor.column >= 1 && state.cursor.column <= state.columns;
  if (!in.Ok() || !in.AtEnd() || !screen_fits) return std::nullopt;
  return state;
}

// The seals go on after the writing, since F_SEAL_WRITE would refuse it. The caller owns the
// descriptor returned.
int WriteHandOffFile(const HandOffState& state) {
  const std::string bytes = EncodeHandOff(state);
  const int fd = ::memfd_create("tokos-handoff", MFD_ALLOW_SEALING);  // kept open across exec
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

std::optional<HandOffState> TakeHandOff() {
  const char* named = std::getenv(kHandOffVariable);
  if (named == nullptr) return std::nullopt;
  int fd = -1;
  const std::string_view number(named);
  // Parsed before unsetenv, which may invalidate the string getenv returned.
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), fd);
  ::unsetenv(kHandOffVariable);
  if (parsed.ec != std::errc{} || fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<HandOffState> state;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      info.st_size < (1 << 30)) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    // Reads from offset 0 whatever the file position, which is shared with the writer and stands
    // where its writes left it.
    if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
      state = DecodeHandOff(AsBytes(bytes));
    }
  }
  ::close(fd);
  return state;
}

}  // namespace tokos
