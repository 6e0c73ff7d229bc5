/*
 * Turns Win32 error codes into errno values through a fixed table, and into one-line messages
 * through the system's own message lookup.
 */
#include <windows.h>

#include <cerrno>

#include "system_error_win.h"

int errno_from_win32(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

std::string system_error_text(unsigned long code) {
    char buffer[256] = {};
    // No arguments are passed for a message's placeholders, so they must stay unexpanded. The call
    // returns 0 on failure, which leaves the text empty and leads to "error" below.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? "error" : text) + " (" + std::to_string(code) + ")";
}
