// Text from outside (a device name, a remembered choice, a file name, a server's words) made safe for
// one line on standard error or a console.
#pragma once

#include <string>
#include <string_view>

// `text` with its control characters written out, so that it can neither end or overwrite the line
// nor steer the terminal (ANSI escape codes): the C0 controls (LF, CR, ESC, ...) and DEL as \xNN,
// and the C1 controls' UTF-8 forms (U+0080 to U+009F, which some terminals obey too) as \u00NN.
// Everything else, other bytes of any value included, stays as it is.
std::string EscapeControls(std::string_view text);
