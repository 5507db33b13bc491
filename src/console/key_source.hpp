#pragma once

#include "console/key.hpp"

namespace tokos {

// Where the line editor gets its keys: the console's keyboard, or a script in tests.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key typed. May end the run instead, when a break is acted on.
  virtual Key WaitForKey() = 0;
};

}  // namespace tokos
