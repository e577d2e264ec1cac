// Text from outside (a service's reply, a file's tags, a catalogue) made fit
// for a terminal: what a terminal would act on instead of showing is
// replaced, so that a title cannot move the cursor, retitle the window, set
// a link (escape sequences start with C0 or C1 controls), or reverse what
// follows it on the line (bidirectional overrides and isolates).
#pragma once

#include <string>
#include <string_view>

namespace terminal {

enum class Lines { Join, Keep };

// UTF-8 in, printable UTF-8 out: C0 controls and DEL become a space (line
// breaks too unless kept), C1 controls, bidirectional embeddings, overrides
// and isolates become U+FFFD, as does a byte that is not valid UTF-8.
std::string printable(std::string_view utf8, Lines lines = Lines::Join);

} // namespace terminal
