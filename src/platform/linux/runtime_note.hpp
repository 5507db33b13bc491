#pragma once

#include <cstdint>
#include <string_view>

// Every program built on this runtime carries an ELF note of this name and type whose bytes are
// kRuntimeMarker, by which the hand-over and the packer know one from the image itself. The
// note is assembler text, hence macros.
#define TOKOS_RUNTIME_NOTE_NAME "tokos"
#define TOKOS_RUNTIME_NOTE_TYPE "1"

namespace tokos {

inline constexpr std::string_view kRuntimeNoteName = TOKOS_RUNTIME_NOTE_NAME;
inline constexpr std::uint32_t kRuntimeNoteType = TOKOS_RUNTIME_NOTE_TYPE[0] - '0';
static_assert(sizeof(TOKOS_RUNTIME_NOTE_TYPE) == 2, "a type of one digit");

// Defined beside the note. A run refers to it, so that every program that starts one links the
// note in from the library.
extern const char kRuntimeNoteAnchor;

}  // namespace tokos
