// Fuzz target for the ini parser. Besides running the parser under the
// sanitizers it checks what can be told from the input alone: values never
// carry line ends or outer blanks, and a plain "[section]" line followed by a
// plain "key = value" line makes that key findable, with that value when the
// key's name occurs nowhere else in the text.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent_ini_text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "ini_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void check_value_shape(const char* value) {
    if (value == nullptr) return;
    const std::string_view text(value);
    if (text.find_first_of("\r\n") != std::string_view::npos) fail("value holds a line end", text);
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                          text.back() == '\t')) {
        fail("value keeps outer blanks", text);
    }
}

// Lines as the parser splits them: at CRLF, LF or a lone CR.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool is_plain_name(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "[name]" with nothing else on the line.
bool plain_section(std::string_view line, std::string_view* name) {
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
    *name = line.substr(1, line.size() - 2);
    return is_plain_name(*name);
}

// "key = value" with plain names, blanks allowed around each part, and
// an empty value allowed.
bool plain_assignment(std::string_view line, std::string_view* key, std::string_view* value) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    *key = trim_blanks(line.substr(0, equals));
    *value = trim_blanks(line.substr(equals + 1));
    if (!is_plain_name(*key)) return false;
    for (char c : *value) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

void check_plain_pairs(const ini_text* ini, std::string_view text) {
    // The parser sees the text up to its first zero byte, after one
    // byte-order mark.
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string folded = lower(text);
    const std::vector<std::string_view> lines = split_lines(text);

    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string_view section, key, value;
        if (!plain_section(lines[i], &section) || !plain_assignment(lines[i + 1], &key, &value)) {
            continue;
        }
        const std::string section_name(section), key_name(key);
        const char* found = ini_text_value(ini, section_name.c_str(), key_name.c_str());
        if (found == nullptr) fail("plain key not found", lines[i + 1]);
        check_value_shape(found);
        if (occurrences(folded, lower(key)) == 1 && std::string_view(found) != value) {
            fail("plain key has another value", lines[i + 1]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    ini_text* ini = ini_text_parse(text, size);
    // Only memory exhaustion may give no handle, and inputs here are small.
    if (ini == nullptr) fail("no handle", {});

    static const char* const PLUGIN_KEYS[] = {"second_add_token_0", "max_token_size_0",
                                              "second_add_token_1", "max_token_size_1"};
    for (const char* key : PLUGIN_KEYS) check_value_shape(ini_text_value(ini, "token_bucket", key));
    check_plain_pairs(ini, std::string_view(text, size));
    if (ini_text_value(ini, "token_bucket", nullptr) != nullptr) fail("null key found", {});

    ini_text_free(ini);
    return 0;
}
