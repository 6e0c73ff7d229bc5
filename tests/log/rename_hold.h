// A kept file of the log that no rename may move while it is held, whatever
// the rights of the process: an immutable file on Linux, a file opened
// without sharing delete on Windows (as a reader that does not share it
// holds it).
#ifndef TESTS_LOG_RENAME_HOLD_H
#define TESTS_LOG_RENAME_HOLD_H

#include <cstdint>
#include <filesystem>
#include <string>

struct rename_hold {
    std::filesystem::path path;
    intptr_t handle = -1;
};

// Empty when `path` is held; else why it cannot be here (then nothing is).
std::string hold_against_rename(const std::filesystem::path& path, rename_hold* hold);
void release_rename_hold(rename_hold* hold);

#endif
