#include "platform/linux/terminfo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_run.hpp"

namespace tokos {
namespace {

// A compiled entry as the terminal library writes one: the header, the names, the booleans,
// then numbers and strings, which are not looked at.
std::string Entry(int magic, std::size_t booleans, std::optional<std::size_t> set,
                  std::size_t tail = 16) {
  const std::string names = "test|a terminal made for the test";
  std::string bytes;
  const auto put16 = [&](std::size_t value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
  };
  put16(static_cast<std::size_t>(magic));
  put16(names.size() + 1);
  put16(booleans);
  put16(0);
  put16(0);
  put16(0);
  bytes += names;
  bytes += '\0';
  for (std::size_t i = 0; i < booleans; ++i) bytes += static_cast<char>(set && *set == i ? 1 : 0);
  bytes.append(tail, '\0');
  return bytes;
}

TEST(Terminfo, ReadsBackColorEraseFromACompiledEntry) {
  struct Case {
    const char* what;
    std::string entry;
    bool bce;
  };
  const std::string full = Entry(0432, 44, 28);
  std::string set_beyond = Entry(0432, 28, std::nullopt);  // a set byte where its place would be
  set_beyond[12 + 34 + 28] = 1;
  const Case cases[] = {
      {"set", full, true},
      {"set, numbers of 32 bits", Entry(01036, 44, 28), true},
      {"another boolean set", Entry(0432, 44, 27), false},
      {"none set", Entry(0432, 44, std::nullopt), false},
      {"fewer booleans than its place", Entry(0432, 28, std::nullopt), false},
      {"fewer booleans, and a set byte after them", set_beyond, false},
      {"not an entry", "#!/bin/sh\nexit 0\n", false},
      {"wrong magic", Entry(0433, 44, 28), false},
      {"cut short before the booleans", full.substr(0, 12 + 34 + 20), false},
      {"cut inside the header", full.substr(0, 7), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryHasBackColorErase(c.entry), c.bce) << c.what;
}

// The counts of the header are signed 16-bit numbers: one of 0x8000 or more is negative, and
// the entry damaged, whatever its booleans hold where bce would stand.
TEST(Terminfo, TakesAnEntryWithANegativeCountAsMalformed) {
  struct Field {
    const char* what;
    std::size_t at;  // its place in the header
  };
  const Field fields[] = {{"booleans", 4}, {"numbers", 6}, {"strings", 8}, {"string table", 10}};
  const std::string good = Entry(0432, 44, 28);
  ASSERT_TRUE(EntryHasBackColorErase(good));
  for (const Field& field : fields) {
    for (const unsigned count : {0x8000U, 0xffffU}) {
      std::string entry = good;
      entry[field.at] = static_cast<char>(count & 0xff);
      entry[field.at + 1] = static_cast<char>(count >> 8);
      EXPECT_FALSE(EntryHasBackColorErase(entry)) << field.what << " 0x" << std::hex << count;
    }
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Terminfo, FindsTheEntryOfANameInTheFirstFolderThatHasIt) {
  test::TemporaryFolder first("terminfo-first");
  test::TemporaryFolder second("terminfo-second");
  WriteFile(first.Path() + "/p/plain", Entry(0432, 44, std::nullopt));
  WriteFile(second.Path() + "/p/plain", Entry(0432, 44, 28));
  WriteFile(second.Path() + "/b/bce-term", Entry(0432, 44, 28));
  WriteFile(second.Path() + "/68/hex-folder", Entry(0432, 44, 28));  // 'h' is 0x68
  const std::vector<std::string> folders{"/nonexistent", first.Path(), second.Path()};
  EXPECT_FALSE(TerminalHasBackColorErase("plain", folders));
  EXPECT_TRUE(TerminalHasBackColorErase("bce-term", folders));
  EXPECT_TRUE(TerminalHasBackColorErase("hex-folder", folders));
  EXPECT_FALSE(TerminalHasBackColorErase("unknown", folders));
  EXPECT_FALSE(TerminalHasBackColorErase("", folders));
  // A name never leads out of the folders.
  EXPECT_FALSE(TerminalHasBackColorErase("../b/bce-term", {{second.Path() + "/p"}}));
  EXPECT_FALSE(TerminalHasBackColorErase("b/bce-term", folders));
  // A folder where an entry should be is no entry.
  ::mkdir((second.Path() + "/d").c_str(), 0755);
  ::mkdir((second.Path() + "/d/dir").c_str(), 0755);
  EXPECT_FALSE(TerminalHasBackColorErase("dir", folders));
}

// Sets variables of the environment for a test, and puts them back as they were.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name);
      saved_.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
      Set(name, value);
    }
  }
  ~Environment() {
    for (const Saved& s : saved_) Set(s.name, s.value ? s.value->c_str() : nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

TEST(Terminfo, SearchesTheFoldersInTheOrderOfTheTerminalLibrary) {
  std::vector<std::string> with_dirs;
  std::vector<std::string> without;
  {
    Environment environment{
        {"TERMINFO", "/own"}, {"HOME", "/home/user"}, {"TERMINFO_DIRS", "/first::/last"}};
    with_dirs = TerminfoFolders();
    Environment::Set("TERMINFO", nullptr);
    Environment::Set("TERMINFO_DIRS", nullptr);
    without = TerminfoFolders();
  }
  const std::vector<std::string> system(without.begin() + 1, without.end());
  EXPECT_EQ(without.front(), "/home/user/.terminfo");
  EXPECT_NE(std::find(system.begin(), system.end(), "/usr/share/terminfo"), system.end());
  std::vector<std::string> expected{"/own", "/home/user/.terminfo", "/first"};
  expected.insert(expected.end(), system.begin(), system.end());
  expected.emplace_back("/last");
  EXPECT_EQ(with_dirs, expected);
}

// What $TERM's entry found first says decides, whatever a later folder holds for the same name:
// an entry of one's own without bce is not overruled by the system's with it, nor the reverse.
TEST(Terminfo, TheEntryOfTermFoundFirstDecides) {
  test::TemporaryFolder own("terminfo-own");
  test::TemporaryFolder later("terminfo-later");
  struct Case {
    const char* what;
    bool own_bce;
    bool later_bce;
  };
  const Case cases[] = {{"own without, later with", false, true},
                        {"own with, later without", true, false}};
  for (const Case& c : cases) {
    WriteFile(own.Path() + "/t/test-term", Entry(0432, 44, c.own_bce ? 28 : 27));
    WriteFile(later.Path() + "/t/test-term", Entry(0432, 44, c.later_bce ? 28 : 27));
    Environment environment{{"TERM", "test-term"},
                            {"TERMINFO", own.Path().c_str()},
                            {"HOME", "/nonexistent"},
                            {"TERMINFO_DIRS", later.Path().c_str()}};
    EXPECT_EQ(EraseColoursOfTerminal(),
              c.own_bce ? EraseColours::kCurrentBackground : EraseColours::kTerminalDefault)
        << c.what;
  }
}

// The system's own database says the same as the terminal library's own tool.
TEST(Terminfo, AgreesWithTheSystemDatabase) {
  if (std::system("command -v infocmp >/dev/null 2>&1") != 0) GTEST_SKIP() << "no infocmp";
  const std::vector<std::string> folders = TerminfoFolders();
  int compared = 0;
  for (const char* term : {"xterm-256color", "xterm", "screen", "screen-256color", "tmux-256color",
                           "linux", "vt100", "dumb", "rxvt-unicode-256color"}) {
    const std::string command = std::string("infocmp -1 ") + term + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      listing.append(buffer, got);
    }
    if (::pclose(pipe) != 0) continue;  // not in this system's database
    ++compared;
    EXPECT_EQ(TerminalHasBackColorErase(term, folders), listing.find("\tbce,") != std::string::npos)
        << term;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace tokos
