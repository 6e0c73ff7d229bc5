#include "log_records.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

const std::regex RECORD(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(-?\d+)\] \[\d+\] ([^ ]+):(\d+) (.*))");

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string record_text(const std::string& line) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, RECORD)) << "not a whole record: " << line;
    // EXPECT_TRUE lets the test go on after a mismatch. The match is then empty, and the size
    // check turns it into "".
    return match.size() > 4 ? match[4].str() : std::string{};
}

int record_id(const std::string& line) {
    const std::string text = record_text(line);
    if (text.size() < 2 || text[0] != 'r') return -1;
    return std::stoi(text.substr(1));
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}
