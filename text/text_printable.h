// Outside text as a person is shown it: whatever bytes the agent (or
// whoever serves at its address) sent tbctl, or a setting holds that the
// stand-ins complain of, what reaches the terminal can neither move the
// cursor, recolour, retitle or clear it, reorder what it shows, nor run on
// over the program's own lines.
#ifndef TEXT_TEXT_PRINTABLE_H
#define TEXT_TEXT_PRINTABLE_H

#include <string>
#include <string_view>

// `text` with every byte a terminal could act on written as an escape:
// "\n", "\r" and "\t" for those three, "\xNN" for the other C0 controls, DEL
// and every byte that is not part of well-formed UTF-8, the C1 controls
// (U+0080 to U+009F) by their two bytes ("\xc2\x9b") and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) by their bytes ("\xe2\x80\xae"), and "\\" for the
// backslash itself, so that no text can pass for an escaped one. Printable
// ASCII and any other well-formed UTF-8 stay as they are.
std::string printable_text(std::string_view text);

#endif
