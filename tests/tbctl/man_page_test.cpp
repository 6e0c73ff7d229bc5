// tbctl.1, as the build made it, against what tbctl itself prints: each
// command's section of the page, its formatting taken off, says word for
// word what `tbctl help COMMAND` says, and the page has one section per
// command, no more.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "command_table.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The words of a text, one space apart.
std::string words_of(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// A line of the page's text as man shows it.
std::string unescaped(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[++i];
        if (next == '-') out += '-';
        else if (next == 'e') out += '\\';
        else if (next != '&') ADD_FAILURE() << "an escape the page should not hold: \\" << next << " in " << line;
    }
    return out;
}

// The text of each ".SS" section of the page, its requests taken off.
std::vector<std::string> man_sections(const std::string& page) {
    std::vector<std::string> sections;
    std::istringstream lines(page);
    bool in_section = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SS ", 0) == 0) {
            sections.emplace_back();
            in_section = true;
            continue;
        }
        if (line.rfind(".SH ", 0) == 0) in_section = false;
        if (!in_section) continue;
        if (line == ".PP" || line == ".TP") continue;
        if (line.rfind(".B ", 0) == 0) line = line.substr(3);
        else if (!line.empty() && line[0] == '.') ADD_FAILURE() << "a request the page should not hold: " << line;
        sections.back() += unescaped(line) + "\n";
    }
    return sections;
}

TEST(man_page, says_what_the_help_of_each_command_says) {
    const std::string page = file_text(TBCTL_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << TBCTL_MAN_PAGE;
    EXPECT_EQ(page.rfind(".TH TBCTL 1 ", 0), 0U);

    std::vector<std::string> commands = command_names();
    commands.insert(commands.begin(), "");

    const std::vector<std::string> sections = man_sections(page);
    ASSERT_EQ(sections.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE("tbctl help " + commands[i]);
        std::string out;
        std::string err;
        std::vector<std::string> args{"help"};
        if (!commands[i].empty()) args.push_back(commands[i]);
        ASSERT_EQ(run_child_output(TBCTL_PROGRAM, args, &out, &err), 0) << err;
        EXPECT_EQ(words_of(sections[i]), words_of(out));
    }
}

}  // namespace
