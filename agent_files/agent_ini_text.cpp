// On Debian's SimpleIni used header-only. The text stays bytes, with no
// character conversion, which keeps the two builds alike: otherwise the
// Windows build would convert through the system code page and the Linux
// build would need a conversion library.
#include "agent_ini_text.h"

#include <cerrno>
#include <new>
#include <string>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "agent_checked_file.h"

// CSimpleIniA matches ASCII names without regard to case, as the Windows
// profile functions do for the same files. A later value of a key replaces
// an earlier one (no multi-keys); quotes and "<<<" blocks stay plain text.
struct ini_text {
    CSimpleIniA document;
};

namespace {

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

bool ends_line(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// The library skips blanks after a "[" across line ends, so "[" with only
// blanks after it would swallow the next line, section header included, into
// one section name. Every "[" line without "]" becomes a comment instead,
// which also makes it a skipped line like any other that fits no rule. The
// scan starts at `from`, where the library's text starts.
void neutralise_unclosed_sections(std::string& text, size_t from) {
    size_t at = from;
    while (at < text.size()) {
        size_t first = at;
        while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
        size_t end = first;
        bool closed = false;
        while (end < text.size() && !ends_line(text[end])) closed |= text[end++] == ']';
        if (first < text.size() && text[first] == '[' && !closed) text[first] = ';';
        at = end + 1;
    }
}

}  // namespace

ini_text* ini_text_parse(const char* text, size_t length) {
    // The library grows its maps with plain new; its callers include the
    // base library's extern "C" services, which nothing may leave as an
    // exception.
    try {
        std::string prepared(text ? text : "", text ? length : 0);
        // The library takes off one byte-order mark itself, and only one: a
        // second mark is text of the first line. Taking one off here as well
        // would let the library take off the next, so the mark stays, and the
        // scan starts where the library's text will.
        const size_t start = prepared.compare(0, 3, UTF8_BOM) == 0 ? 3 : 0;
        neutralise_unclosed_sections(prepared, start);

        ini_text* ini = new ini_text;
        if (!prepared.empty() && ini->document.LoadData(prepared.data(), prepared.size()) < 0) {
            delete ini;
            return nullptr;
        }
        return ini;
    } catch (...) {
        return nullptr;
    }
}

int ini_text_read(const std::string& path, std::string* text, std::string* refusal) {
    refusal->clear();
    try {
        std::string problem;
        const int error = checked_read(path, INI_TEXT_MAX_BYTES, text, &problem);
        if (error != 0 && error != ENOENT) *refusal = problem;
        return error;
    } catch (...) {
        return ENOMEM;
    }
}

int ini_text_load(const std::string& path, ini_text** ini, std::string* refusal) {
    *ini = nullptr;
    std::string text;
    const int error = ini_text_read(path, &text, refusal);
    if (error != 0) return error;
    *ini = ini_text_parse(text.data(), text.size());
    return *ini ? 0 : ENOMEM;
}

const char* ini_text_value(const ini_text* ini, const char* section, const char* key) {
    if (!ini || !section || !key) return nullptr;
    return ini->document.GetValue(section, key, nullptr);
}

bool ini_text_has_section(const ini_text* ini, const char* section) {
    return ini && section && ini->document.GetSection(section) != nullptr;
}

void ini_text_free(ini_text* ini) { delete ini; }
