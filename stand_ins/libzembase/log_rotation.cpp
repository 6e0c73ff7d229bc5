#include "log_rotation.h"

#include <cerrno>
#include <cstring>

#include "agent_checked_file.h"
#include "agent_path.h"
#include "os_process.h"
#include "platform.h"
#include "text_integer.h"
#include "text_printable.h"

int64_t log_max_bytes(std::string* complaint) {
    const std::string text = environment_setting(LOG_MAX_BYTES_SETTING);
    if (text.empty()) return LOG_DEFAULT_MAX_BYTES;
    int64_t bytes = 0;
    if (canonical_int64(text, false, &bytes) && bytes >= 1 && bytes <= LOG_LARGEST_MAX_BYTES) return bytes;
    *complaint = std::string(LOG_MAX_BYTES_SETTING) + " is not a whole number of bytes from 1 to " +
                 std::to_string(LOG_LARGEST_MAX_BYTES) + ": \"" + printable_text(text) + "\"; using " +
                 std::to_string(LOG_DEFAULT_MAX_BYTES);
    return LOG_DEFAULT_MAX_BYTES;
}

bool log_rotate_files(const agent_folder& folder, const std::string& name, std::string* reason,
                      std::string* passed) {
    // From the oldest on, so that each rename frees the name the next one
    // takes. A file that is not there is one that rotation has not made yet,
    // or a log removed from under its writer: nothing to move.
    for (int place = LOG_KEPT_FILES; place >= 1; --place) {
        const std::string from = log_file_at(name, place - 1);
        const std::string to = log_file_at(name, place);
        const int error = platform_rename_in(folder, from, to);
        if (error == 0 || error == ENOENT) continue;
        if (platform_is_folder_in(folder, to)) {
            // Left there, it would keep the log from ever rotating again.
            const int dropped = checked_remove_in(folder, from);
            if (dropped == 0 || dropped == ENOENT) {
                *passed = "a folder holds the kept place " + folder.path + "/" + to + ": " + from +
                          " is dropped instead of moving there";
                continue;
            }
        }
        *reason = "cannot rename " + folder.path + "/" + from + " to " + to + ": " + std::strerror(error);
        return false;
    }
    return true;
}
