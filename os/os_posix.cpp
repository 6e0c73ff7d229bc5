#include "os_posix.h"

#include <cstdio>

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string uid_text(uid_t uid) { return "uid " + std::to_string(uid); }
