#include "settings_warnings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "command_word.h"
#include "text_printable.h"

namespace {

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Names are matched without regard to ASCII case, as the rules match them.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

ini_line line_of(const std::string& text, int number, const std::string& section) {
    ini_line line;
    line.number = number;
    line.text = text;
    line.section = section;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return line;
    if (text[first] == ';' || text[first] == '#') {
        line.of = ini_line::kind::comment;
        return line;
    }
    if (text[first] == '[') {
        const size_t close = text.find(']', first);
        if (close == std::string::npos) {
            line.of = ini_line::kind::skipped;
            return line;
        }
        line.of = ini_line::kind::section;
        line.section = trimmed(text.substr(first + 1, close - first - 1));
        return line;
    }
    const size_t equals = text.find('=', first);
    if (equals == std::string::npos || equals == first) {
        line.of = ini_line::kind::skipped;
        return line;
    }
    line.of = ini_line::kind::entry;
    line.key = trimmed(text.substr(first, equals - first));
    line.value = trimmed(text.substr(equals + 1));
    return line;
}

std::string in_quotes(const std::string& text) { return "\"" + printable_text(text) + "\""; }
std::string bracketed(const std::string& section) { return "[" + printable_text(section) + "]"; }

// A section line's header as written, blanks inside the brackets and all.
std::string header_as_written(const ini_line& line) {
    const size_t open = line.text.find('[');
    return printable_text(line.text.substr(open, line.text.find(']', open) - open + 1));
}

std::string lines_text(const std::vector<int>& lines) {
    std::string text = lines.size() > 1 ? "lines " : "line ";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += i + 1 == lines.size() ? " and " : ", ";
        text += std::to_string(lines[i]);
    }
    return text;
}

// The sections the file has, for the warnings about keys the plug-in does
// not find where it looks.
std::string sections_had(const std::vector<ini_line>& lines) {
    std::vector<std::string> names;
    for (const ini_line& line : lines) {
        if (line.of != ini_line::kind::section) continue;
        const std::string shown = bracketed(line.section);
        if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
    }
    if (names.empty()) return "the file has no section line";
    std::string text = "the file has ";
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
    return text;
}

std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : folded(text)) {
        if (c != ' ' && c != '\t' && c != '_' && c != '-') out += c;
    }
    return out;
}

// A name that a slip of the keyboard would make of `name`: the same but for
// case, blanks, "-" and "_", or a few edits away (more for a longer name).
bool near_name(const std::string& typed, const std::string& name) {
    const size_t allowed = std::max<size_t>(2, name.size() / 5);
    return squeezed(typed) == squeezed(name) || edit_distance(folded(typed), folded(name)) <= allowed;
}

// The plug-in's key of another bucket type: the same name with other digits
// at its end ("second_add_token_2").
bool other_bucket_key(const std::string& key, const std::vector<std::string>& keys) {
    const size_t digits = key.find_last_not_of("0123456789");
    if (digits == std::string::npos || digits + 1 == key.size()) return false;
    const std::string stem = folded(key.substr(0, digits + 1));
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
        const size_t d = k.find_last_not_of("0123456789");
        return d != std::string::npos && folded(k.substr(0, d + 1)) == stem;
    });
}

// What the value's leading decimal number leaves over, as the plug-in
// converts it (strtol: white space, a sign, digits), and whether the number
// is past the 32-bit range; false when the text begins with no number.
bool number_rest(const std::string& value, std::string* rest, bool* past_32_bits, long long* number) {
    errno = 0;
    char* end = nullptr;
    *number = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str()) return false;
    *past_32_bits = errno == ERANGE || *number > INT32_MAX || *number < INT32_MIN;
    *rest = end;
    return true;
}

}  // namespace

std::vector<ini_line> ini_lines_of(const std::string& text, int* zero_line) {
    std::vector<ini_line> lines;
    *zero_line = 0;
    size_t at = text.compare(0, 3, UTF8_BOM) == 0 ? 3 : 0;
    std::string section;
    int number = 1;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
        const ini_line line = line_of(text.substr(at, end - at), number, section);
        if (line.of == ini_line::kind::section) section = line.section;
        lines.push_back(line);
        if (end == text.size()) break;
        if (text[end] == '\0') {
            *zero_line = number;
            break;
        }
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        ++number;
    }
    return lines;
}

std::string utf16_order_of(const std::string& text) {
    if (text.compare(0, 2, "\xFF\xFE") == 0) return "little-endian";
    if (text.compare(0, 2, "\xFE\xFF") == 0) return "big-endian";
    // Without a mark: ASCII text in UTF-16 has a zero in every other byte.
    const size_t looked = std::min<size_t>(text.size(), 64) & ~size_t{1};
    if (looked < 4) return "";
    size_t zeros[2] = {};
    for (size_t i = 0; i < looked; ++i) zeros[i % 2] += text[i] == '\0';
    const size_t pairs = looked / 2;
    if (zeros[1] == pairs && zeros[0] == 0) return "little-endian";
    if (zeros[0] == pairs && zeros[1] == 0) return "big-endian";
    return "";
}

std::vector<settings_warning> settings_warnings_of(const std::string& text, const std::string& section,
                                                   const std::vector<std::string>& keys) {
    std::vector<settings_warning> warnings;
    const std::string order = utf16_order_of(text);
    if (!order.empty()) {
        warnings.push_back({0, "utf16",
                            "the file is UTF-16 (" + order + "), as Windows Notepad may save it; the plug-in "
                            "reads bytes, and stops at the first zero byte, which comes within the first "
                            "character: save the file as UTF-8 or ANSI"});
        return warnings;
    }
    int zero_line = 0;
    const std::vector<ini_line> lines = ini_lines_of(text, &zero_line);
    const std::string wanted = folded(section);
    bool has_section = false;
    for (const ini_line& line : lines) {
        has_section |= line.of == ini_line::kind::section && folded(line.section) == wanted;
    }
    const auto plugin_key = [&](const std::string& key) -> const std::string* {
        for (const std::string& k : keys) {
            if (folded(k) == folded(key)) return &k;
        }
        return nullptr;
    };
    const std::string where = " [" + printable_text(section) + "]";

    std::map<std::string, std::vector<const ini_line*>> given;  // the plug-in's keys in its section, by name
    for (const ini_line& line : lines) {
        const auto warn = [&](const char* kind, const std::string& message) {
            warnings.push_back({line.number, kind, message});
        };
        if (line.of == ini_line::kind::skipped) {
            const std::string why = line.text.find_first_not_of(" \t") != std::string::npos &&
                                            line.text[line.text.find_first_not_of(" \t")] == '['
                                        ? "a section line without \"]\"; the section before it goes on"
                                        : "it is neither a section, a comment nor key = value";
            warn("skipped_line", in_quotes(line.text) + " is skipped: " + why);
            continue;
        }
        if (line.of == ini_line::kind::section) {
            if (folded(line.section) == wanted && line.section != section) {
                warn("section_spelling", header_as_written(line) + " is taken as" + where +
                                             ": names are matched without regard to case, and blanks inside the "
                                             "brackets are dropped");
            } else if (folded(line.section) != wanted && near_name(line.section, section)) {
                warn("near_section", header_as_written(line) + " is not" + where +
                                         ", the section the plug-in reads, and none of its keys is read" +
                                         (has_section ? "" : "; the file has no" + where + " section"));
            }
            continue;
        }
        if (line.of != ini_line::kind::entry) continue;
        const std::string* known = plugin_key(line.key);
        const bool in_section = folded(line.section) == wanted;
        if (!in_section) {
            if (!known) continue;
            if (line.section.empty()) {
                warn("key_outside_section", printable_text(line.key) + " is outside any section: the plug-in reads "
                                            "it only in" + where + "; " + sections_had(lines));
            } else if (!near_name(line.section, section)) {
                warn("key_in_other_section", printable_text(line.key) + " in " + bracketed(line.section) +
                                                 " is not read: the plug-in reads it only in" + where + "; " +
                                                 sections_had(lines));
            }
            continue;
        }
        if (!known) {
            if (other_bucket_key(line.key, keys)) {
                warn("unknown_key", printable_text(line.key) + " is not read: the plug-in has buckets 0 and 1 only");
                continue;
            }
            std::string nearest;
            size_t fewest = SIZE_MAX;
            for (const std::string& k : keys) {
                const size_t edits = edit_distance(folded(line.key), folded(k));
                if (near_name(line.key, k) && edits < fewest) {
                    fewest = edits;
                    nearest = k;
                }
            }
            warn("unknown_key", printable_text(line.key) + " is not a key the plug-in reads" +
                                    (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
            continue;
        }
        given[*known].push_back(&line);
        if (line.key != *known) {
            warn("key_spelling", printable_text(line.key) + " is taken as " + *known +
                                     ": names are matched without regard to case");
        }
        std::string rest;
        bool past_32_bits = false;
        long long number = 0;
        if (!number_rest(line.value, &rest, &past_32_bits, &number)) continue;
        const std::string shown = *known + " = " + in_quotes(line.value);
        if (past_32_bits) {
            warn("past_32_bits", shown + " is past the 32-bit range: the plug-in reads it as " +
                                     std::to_string(number < 0 ? INT32_MIN : INT32_MAX));
        }
        if (!rest.empty()) {
            const long long read = std::clamp<long long>(number, INT32_MIN, INT32_MAX);
            warn("text_after_number", shown + " reads as " + std::to_string(read) + ": the plug-in ignores " +
                                          in_quotes(rest) + " after the number");
        }
    }
    for (const auto& [key, lines_of_key] : given) {
        if (lines_of_key.size() < 2) continue;
        std::vector<int> numbers;
        for (const ini_line* line : lines_of_key) numbers.push_back(line->number);
        const ini_line& last = *lines_of_key.back();
        warnings.push_back({last.number, "key_twice",
                            key + " is given on " + lines_text(numbers) + "; the plug-in takes the last, line " +
                                std::to_string(last.number) + ": " + in_quotes(last.value)});
    }
    if (zero_line > 0) {
        warnings.push_back({zero_line, "zero_byte", "a zero byte: the plug-in reads nothing from here on"});
    }
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const settings_warning& a, const settings_warning& b) { return a.line < b.line; });
    return warnings;
}
