// The endpoint's texts as tbctl shows them to a person: whatever bytes the
// agent (or whoever serves at its address) sent, what reaches the terminal
// can neither move the cursor, recolour, retitle or clear it, nor run on
// over tbctl's own lines.
#ifndef TBCTL_PRINTABLE_TEXT_H
#define TBCTL_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

// `text` with every byte a terminal could act on written as an escape:
// "\n", "\r" and "\t" for those three, "\xNN" for the other C0 controls, DEL
// and every byte that is not part of well-formed UTF-8, the C1 controls
// (U+0080 to U+009F) by their two bytes ("\xc2\x9b"), and "\\" for the
// backslash itself, so that no text can pass for an escaped one. Printable
// ASCII and any other well-formed UTF-8 stay as they are.
std::string printable_text(std::string_view text);

#endif
