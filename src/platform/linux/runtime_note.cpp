#include "platform/linux/runtime_note.hpp"

#include "lifecycle/handoff_state.hpp"

// The runtime's marker: an ELF note in every program linked with this file, which every program
// that takes the state is (TerminalRun refers to its anchor). A note is loaded with the program
// and listed in its program headers, so the hand-over finds it without reading the image
// through.
__asm__(
    ".pushsection .note.tokos.runtime,\"a\",@note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"
    ".long 4f - 3f\n"
    ".long " TOKOS_RUNTIME_NOTE_TYPE
    "\n"
    "1: .asciz \"" TOKOS_RUNTIME_NOTE_NAME
    "\"\n"
    "2: .balign 4\n"
    "3: .asciz \"" TOKOS_RUNTIME_MARKER
    "\"\n"
    "4: .balign 4\n"
    ".popsection\n");

namespace tokos {

const char kRuntimeNoteAnchor = 0;

}  // namespace tokos
