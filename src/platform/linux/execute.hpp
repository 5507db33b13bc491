#pragma once

#include <functional>

#include "console/error_number.hpp"
#include "platform/linux/code_image.hpp"

namespace tokos {

// Checks a copy before it runs, as the original was checked.
using ImageCheck = std::function<ErrorNumber(const CodeImage&)>;

// Replaces this program with the image, in the same process, by its descriptor, never by a
// name: the module file itself when it may be executed as it stands; else a copy of it in a
// sealed memory file; where memory files may not be executed, a temporary file that has no
// name (or one in a private directory, removed at once), executed through the descriptor that
// wrote it. Every copy passes `check` before it runs. A script keeps its descriptor open across
// the exec, for its interpreter to read it by /dev/fd. Returns only when that failed, with the
// number, the image closed.
ErrorNumber ExecuteImage(CodeImage& image, const char* name, bool script, const ImageCheck& check);

}  // namespace tokos
