// What a settings file hides from its writer: the plug-in reads it without
// a word about what it skips or takes otherwise than the writer may have
// meant. tbctl check-config reads the file's lines by the agent's ini rules
// (agent_ini_text.h, described in stand_ins/README.md) and warns of each such
// thing, naming its line: the verdict stays the plug-in's own reading.
#ifndef TBCTL_SETTINGS_WARNINGS_H
#define TBCTL_SETTINGS_WARNINGS_H

#include <string>
#include <vector>

// One line of a settings file as the agent's ini rules read it.
struct ini_line {
    enum class kind { blank, comment, section, entry, skipped };
    kind of = kind::blank;
    int number = 0;        // from 1
    std::string text;      // the line, without its end
    std::string section;   // a section line's name; an entry's section ("" before any section line)
    std::string key;       // an entry's
    std::string value;     // an entry's
};

// The lines the rules read: from after one UTF-8 byte-order mark to the
// first zero byte, which ends the text (*zero_line is its line then, else 0).
std::vector<ini_line> ini_lines_of(const std::string& text, int* zero_line);

// Whether `text` is UTF-16, and in which byte order ("little-endian" or
// "big-endian"); empty when it is not.
std::string utf16_order_of(const std::string& text);

struct settings_warning {
    int line = 0;  // from 1; 0 for the file as a whole
    std::string kind;  // a word a script may act on: see JSON.md
    std::string message;  // for a person, without the file and line
};

// The warnings for `text`, a file in which the plug-in looks up `keys` in
// `section`.
std::vector<settings_warning> settings_warnings_of(const std::string& text, const std::string& section,
                                                   const std::vector<std::string>& keys);

#endif
