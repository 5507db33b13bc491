#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/error_number.hpp"
#include "lifecycle/byte_source.hpp"

namespace tokos {

// A file an image names to run it with: an ELF program's interpreter, a script's.
struct InterpreterFile {
  ErrorNumber error = kNoError;
  std::unique_ptr<ByteSource> bytes;
  std::uint64_t size = 0;
};

// How interpreters are found: the real files, or made-up ones in the fuzz target.
class InterpreterFiles {
 public:
  // Opened for reading, a regular file this process may execute; else the number of the
  // failure, as opening the module is numbered.
  virtual InterpreterFile Open(const std::string& path) = 0;

 protected:
  // Never destroyed through this base: the machine's files, made before the start, have no
  // destructor to register.
  ~InterpreterFiles() = default;
};

// The files of this machine.
InterpreterFiles& SystemInterpreters();

// What the check found out about an image the kernel is to start.
struct ImageFacts {
  ErrorNumber error = kNoError;
  bool script = false;
  // Carries the runtime's marker: a program built on this runtime, which takes the state.
  bool takes_hand_over = false;
  // The address space its segments and its interpreter's take once mapped, and the part of it
  // that is writable (counted against the data limit).
  std::uint64_t memory_need = 0;
  std::uint64_t writable_need = 0;
};

// Every check the kernel would make after the point of no return, made before it: for an ELF
// program its header and program headers (class, machine, type, each loadable segment inside
// the image, aligned as it is mapped, in order, at addresses a process may have, the entry in
// executable code, the interpreter checked the same way); for a #! script its interpreter line
// (within the first 256 bytes, an absolute path of a file that may be executed). A malformed
// image is 206; an interpreter that cannot be opened is numbered as a file.
ImageFacts CheckExecutableImage(const ByteSource& image, std::uint64_t size,
                                InterpreterFiles& interpreters);

}  // namespace tokos
