#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "child_process.h"
#include "child_stream.h"

std::string with_unix_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string read_child_stream(const std::string& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

running_child::~running_child() {
    close_input();
    if (started() && !ended_) end_by_force();
    collect_output();
}

void running_child::collect_output() {
    if (!out_path_.empty()) out_ = with_unix_line_ends(read_child_stream(out_path_));
    if (!err_path_.empty()) err_ = with_unix_line_ends(read_child_stream(err_path_));
    out_path_.clear();
    err_path_.clear();
}

child_output run_program(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds bound) {
    running_child child(program, args);
    child.close_input();
    child_output output;
    output.status = child.wait(bound);
    output.out = child.out();
    output.err = child.err();
    return output;
}
