#include "text_name.h"

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

}  // namespace

bool text_is_name(std::string_view text) {
    if (text.empty() || text.size() > TEXT_NAME_MAX) return false;
    for (const char c : text) {
        if (!is_name_char(c)) return false;
    }
    return true;
}
