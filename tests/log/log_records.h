// Reading back what the base library's log wrote: its files' lines and the
// parts of one record line.
#ifndef TESTS_LOG_LOG_RECORDS_H
#define TESTS_LOG_LOG_RECORDS_H

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

// "2026-12-22 23:08:06.123 [3] [4242] file.cpp:17 text": level, file, line, text.
extern const std::regex RECORD;

std::vector<std::string> lines_of(const std::filesystem::path& path);
std::string text_of(const std::filesystem::path& path);

// The text of a record line, or "" (with a test failure) when it is no record.
std::string record_text(const std::string& line);

// The id of a record whose text is "r<id> " and padding, as the tests write
// them so that each record says which one it is, whatever file it ended up
// in; -1 for another text.
int record_id(const std::string& line);

// How often `part` stands in `text`.
size_t count_of(const std::string& text, const std::string& part);

#endif
