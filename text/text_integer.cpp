#include "text_integer.h"

#include <charconv>

namespace {

template <typename Number>
bool whole(std::string_view text, Number* out) {
    if (text.empty() || text.front() == '+') return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *out);
    return error == std::errc{} && stop == end;
}

template <typename Number>
bool canonical(std::string_view text, bool negative_allowed, Number* out) {
    std::string_view digits = text;
    if (negative_allowed && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    if (digits.size() != text.size() && digits == "0") return false;  // "-0"
    return whole(text, out);
}

}  // namespace

bool whole_int32(std::string_view text, int32_t* out) { return whole(text, out); }
bool whole_int64(std::string_view text, int64_t* out) { return whole(text, out); }

bool canonical_int32(std::string_view text, bool negative_allowed, int32_t* out) {
    return canonical(text, negative_allowed, out);
}
bool canonical_int64(std::string_view text, bool negative_allowed, int64_t* out) {
    return canonical(text, negative_allowed, out);
}
