// Checks of a program's output for GoogleTest's cases: regular expressions
// (ECMAScript's, where "." never matches a line end) over the whole text,
// each failure showing the pattern and the text.
#ifndef TEST_SUPPORT_TEXT_MATCH_H
#define TEST_SUPPORT_TEXT_MATCH_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// EXPECT_TRUE(matches_whole(text, pattern)): the whole text is one match.
::testing::AssertionResult matches_whole(const std::string& text, const std::string& pattern);
// EXPECT_TRUE(contains_match(text, pattern)): a match somewhere in it.
::testing::AssertionResult contains_match(const std::string& text, const std::string& pattern);
// Every match of `pattern` in `text`, in order, none overlapping.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern);
// The first capture of the first match; empty when there is none.
std::string first_capture(const std::string& text, const std::string& pattern);

#endif
