// Where the Windows monitor's own lines go: standard output or error when the program has them (a
// console, a pipe, a file), else the console of the program that started it, else a box.
#pragma once

#include <string>

// Shows `text` (UTF-8, lines separated by "\n") where the user sees it; `error` for standard
// error and an error box, its control characters written out (EscapeControls). `boxAllowed`
// false: say nothing when there is neither a standard handle nor a console to attach to.
void Tell(const std::string& text, bool error, bool boxAllowed = true);
