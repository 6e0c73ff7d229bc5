// The registry's reports on stderr, one line each: a client's text appears
// in them only as registry_quoted gives it.
#include "registry_report.h"

#include <cstdio>

namespace {

// Of a line quoted in a report: enough to recognise it.
constexpr size_t MAX_QUOTED = 80;

}  // namespace

void registry_report(const std::string& text) {
    std::fprintf(stderr, "libipc_handler: %s\n", text.c_str());
}

std::string registry_quoted(std::string_view line) {
    std::string text = "\"";
    for (char c : line.substr(0, MAX_QUOTED)) text += (c >= 0x20 && c < 0x7f && c != '"') ? c : '?';
    text += line.size() > MAX_QUOTED ? "...\"" : "\"";
    return text;
}
