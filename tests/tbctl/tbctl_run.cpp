#include "tbctl_run.h"

#include <regex>
#include <sstream>

std::string with_plain_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const tbctl_result& run) {
    out << "tbctl";
    for (const std::string& arg : run.args) out << " " << arg;
    return out << "\nexit status " << run.status << "\nstdout:\n" << run.out << "\nstderr:\n" << run.err << "\n";
}

tbctl_result run_tbctl(const std::vector<std::string>& args, const child_setup& setup) {
    tbctl_result run;
    run.args = args;
    run.status = run_child_output(TBCTL_PROGRAM, args, &run.out, &run.err, setup);
    run.out = with_plain_line_ends(run.out);
    run.err = with_plain_line_ends(run.err);
    return run;
}

bool text_matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

std::vector<std::string> json_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{\"version\":", 0) == 0) lines.push_back(line);
    }
    return lines;
}
