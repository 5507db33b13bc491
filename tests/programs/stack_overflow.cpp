// A program of the set that overflows its stack once it has drawn, for the tests of the way
// out of a fault on a stack that has no room left. Never installed.
#include "lifecycle/run.hpp"

namespace {

// Each call keeps a frame the compiler cannot fold away and works after the inner call
// returns, so there is no tail call to turn the recursion into a loop.
[[gnu::noinline]] int Deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  return Deeper(depth + 1) + frame[0];
}

}  // namespace

int main() {
  tokos::Run& run = tokos::Run::Start("stack overflow");
  tokos::Console& console = run.GetConsole();
  console.Clear();
  console.WriteText("drawn before the overflow");
  console.Present();  // on the terminal before the deep step begins
  return Deeper(0);
}
