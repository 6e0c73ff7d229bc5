#include "path_display.h"

#include "text_printable.h"

std::string shown_path(const std::string& path) {
    std::string shown = path;
    for (char& c : shown) {
        if (c == '/') c = '\\';
    }
    return shown;
}

std::string printable_path(const std::string& path) {
    const std::string shown = shown_path(path);
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = shown.find('\\', start);
        out += printable_text(std::string_view(shown).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        out += '\\';
        start = end + 1;
    }
}
