// Fuzz target for check-config's reading of a settings file line by line
// (tbctl/settings_warnings.h), which names the lines of its warnings: it
// must read every section and every key's last value as the ini parser does
// for the same text, and warn of any text without failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent_ini_text.h"
#include "settings_warnings.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "settings_lines_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

const std::vector<std::string> KEYS = {"second_add_token_0", "max_token_size_0", "second_add_token_1",
                                       "max_token_size_1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ini_text* ini = ini_text_parse(text.data(), text.size());
    if (ini == nullptr) fail("no handle", {});

    int zero_line = 0;
    std::map<std::pair<std::string, std::string>, std::string> last;
    int previous = 0;
    for (const ini_line& line : ini_lines_of(text, &zero_line)) {
        if (line.number != previous + 1) fail("lines out of turn", line.text);
        previous = line.number;
        if (line.of == ini_line::kind::section && !ini_text_has_section(ini, line.section.c_str())) {
            fail("a section the parser does not have", line.section);
        }
        if (line.of == ini_line::kind::entry) last[{folded(line.section), folded(line.key)}] = line.value;
    }
    for (const auto& [name, value] : last) {
        const char* read = ini_text_value(ini, name.first.c_str(), name.second.c_str());
        if (read == nullptr) fail("a key the parser does not have", name.second);
        if (value != read) fail("a key the parser reads otherwise", name.second);
    }
    for (const settings_warning& warning : settings_warnings_of(text, "token_bucket", KEYS)) {
        if (warning.line < 0 || warning.line > previous) fail("a warning off the file's lines", warning.message);
        if (warning.message.empty() || warning.kind.empty()) fail("a warning that says nothing", warning.kind);
    }
    ini_text_free(ini);
    return 0;
}
