// The least a program of the set does before it can refuse to start: the C and C++ libraries'
// own start (the loader's too, linked dynamically, with the same libraries), then the refusal.
// The yardstick of the stack the start needs. Never installed.
#include <unistd.h>

#include <stdexcept>
#include <string_view>

int main(int argc, char** argv) {
  // Uses the C++ library and its exceptions, so that a dynamic build loads what the programs load.
  try {
    if (argc > 1) throw std::runtime_error(argv[1]);
  } catch (const std::exception&) {
    return 2;
  }
  constexpr std::string_view kRefusal = "Program too big to fit in memory";
  return ::write(STDOUT_FILENO, kRefusal.data(), kRefusal.size()) > 0 ? 0 : 1;
}
