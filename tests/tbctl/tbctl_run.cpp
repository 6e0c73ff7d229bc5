#include "tbctl_run.h"

#include <sstream>

std::ostream& operator<<(std::ostream& out, const tbctl_result& run) {
    out << "tbctl";
    for (const std::string& arg : run.args) out << " " << arg;
    return out << "\nexit status " << run.status << "\nstdout:\n" << run.out << "\nstderr:\n" << run.err << "\n";
}

tbctl_result run_tbctl(const std::vector<std::string>& args, const child_setup& setup) {
    tbctl_result run;
    run.args = args;
    run.status = run_child_output(TBCTL_PROGRAM, args, &run.out, &run.err, setup);
    run.out = with_unix_line_ends(run.out);
    run.err = with_unix_line_ends(run.err);
    return run;
}

std::vector<std::string> json_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{\"version\":", 0) == 0) lines.push_back(line);
    }
    return lines;
}
