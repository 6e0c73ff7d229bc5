#include "text_match.h"

#include <regex>

namespace {

::testing::AssertionResult judged(bool matched, const char* what, const std::string& text,
                                  const std::string& pattern) {
    if (matched) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " /" << pattern << "/ in:\n" << text;
}

}  // namespace

::testing::AssertionResult matches_whole(const std::string& text, const std::string& pattern) {
    return judged(std::regex_match(text, std::regex(pattern)), "the text is not one match of", text, pattern);
}

::testing::AssertionResult contains_match(const std::string& text, const std::string& pattern) {
    return judged(std::regex_search(text, std::regex(pattern)), "no match of", text, pattern);
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (std::sregex_iterator match(text.begin(), text.end(), expression), end; match != end; ++match) {
        found.push_back(match->str());
    }
    return found;
}

std::string first_capture(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)) || match.size() < 2) return {};
    return match[1].str();
}
