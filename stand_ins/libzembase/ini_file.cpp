// The ini service, on Debian's SimpleIni used header-only. The text stays
// bytes, with no character conversion, which keeps the two builds alike:
// otherwise the Windows build would convert through the system code page and
// the Linux build would need a conversion library.
#include <new>
#include <string>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "checked_file.h"
#include "ini_text.h"
#include "libzembase.h"

// CSimpleIniA matches ASCII names without regard to case, as the Windows
// profile functions do for the same files. A later value of a key replaces
// an earlier one (no multi-keys); quotes and "<<<" blocks stay plain text.
struct ini_file {
    CSimpleIniA document;
};

namespace {

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

// Settings files are a few lines; anything much larger is not one.
constexpr size_t INI_MAX_BYTES = 1024 * 1024;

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

ini_file* ini_text_parse(const char* text, size_t length) {
    // The library grows its maps with plain new; nothing may leave an
    // extern "C" service as an exception.
    try {
        std::string prepared(text ? text : "", text ? length : 0);
        // The library takes off one byte-order mark itself, and only one: a
        // second mark is text of the first line. Taking one off here as well
        // would let the library take off the next, so the mark stays, and the
        // scan starts where the library's text will.
        const size_t start = prepared.compare(0, 3, UTF8_BOM) == 0 ? 3 : 0;
        neutralise_unclosed_sections(prepared, start);

        ini_file* ini = new ini_file;
        if (!prepared.empty() && ini->document.LoadData(prepared.data(), prepared.size()) < 0) {
            delete ini;
            return nullptr;
        }
        return ini;
    } catch (...) {
        return nullptr;
    }
}

extern "C" ini_file* ini_file_load(const char* path) {
    if (!path) return nullptr;
    try {
        std::string text;
        // A link, a FIFO, a device or a file past the bound is not read: the
        // caller takes it for a file it cannot load.
        if (checked_read(path, INI_MAX_BYTES, &text) != 0) return nullptr;
        return ini_text_parse(text.data(), text.size());
    } catch (...) {
        return nullptr;
    }
}

extern "C" const char* ini_file_get(const ini_file* ini, const char* section, const char* key) {
    if (!ini || !section || !key) return nullptr;
    return ini->document.GetValue(section, key, nullptr);
}

extern "C" void ini_file_free(ini_file* ini) { delete ini; }
