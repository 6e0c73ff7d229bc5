#include "command_word.h"

#include <algorithm>

// A swap of two neighbouring letters counts as one: "stauts" is one slip
// from "status", not two.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i letters of a and the first j of b.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two letters are swapped: "ut" against "tu" costs one edit on top of what
            // precedes them.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

namespace {

constexpr size_t MAX_EDITS = 2;

}  // namespace

int command_word_at(int argc, const char* const* argv, const std::vector<std::string>& value_options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (std::find(value_options.begin(), value_options.end(), arg) != value_options.end()) {
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        return i;
    }
    return 0;
}

std::string command_word(int argc, const char* const* argv, const std::vector<std::string>& value_options) {
    const int at = command_word_at(argc, argv, value_options);
    return at > 0 ? argv[at] : "";
}

std::string nearest_command(const std::string& word, const std::vector<std::string>& commands) {
    if (word.empty()) return "";
    // A beginning such as "sta" would be too many edits from "status", so prefixes go first; the
    // earliest match in the list wins.
    for (const std::string& command : commands) {
        if (command.compare(0, word.size(), word) == 0) return command;
    }
    std::string nearest;
    // Starting one above the limit leaves the result empty when no command is within two edits; on
    // a tie the earlier command stays.
    size_t fewest = MAX_EDITS + 1;
    for (const std::string& command : commands) {
        const size_t edits = edit_distance(word, command);
        if (edits < fewest) {
            fewest = edits;
            nearest = command;
        }
    }
    return nearest;
}
