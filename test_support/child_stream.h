// What both systems' child_process units share: a child's stream, kept in a
// file while it runs, read back.
#ifndef TEST_SUPPORT_CHILD_STREAM_H
#define TEST_SUPPORT_CHILD_STREAM_H

#include <string>

// The text of the file at `path`, which is removed; empty when there is none.
std::string read_child_stream(const std::string& path);

#endif
