// Replaced by a rename, so that readers in other processes never see a part
// of a record.
#include "agent_liveness_file.h"

#include <cerrno>
#include <cstring>

#include "agent_checked_file.h"
#include "agent_folder.h"
#include "os_path.h"
#include "os_process.h"
#include "text_integer.h"

namespace {

std::string system_text(int error) { return std::strerror(error); }

constexpr const char* NEW_FILE_INFIX = ".new-";

// Writes `text` to a new file of its own in `folder`, named after `name`
// and this process; 0 with the new file's name in *new_name, or the errno
// of the failing call.
int write_new_file(const agent_folder& folder, const std::string& name, const std::string& text,
                   std::string* new_name) {
    intptr_t file = CHECKED_NO_FILE;
    // An unguessable name, made exclusively: nobody can have put a link
    // there beforehand for this writer to write through.
    const std::string prefix = name + NEW_FILE_INFIX + std::to_string(own_process_id()) + "-";
    int error = checked_create_unique(folder, prefix, LIVENESS_FILE_MODE, &file, new_name);
    if (error != 0) return error;
    error = checked_write_all(file, text.data(), text.size());
    const int closed = checked_close(file);
    return error != 0 ? error : closed;
}

// Removes the new files of writers whose process has ended: a writer killed
// between making its file and renaming it leaves it behind for good
// otherwise. The file of a writer that still runs is its own.
void remove_leftovers(const agent_folder& folder, const std::string& name) {
    std::vector<std::string> names;
    if (checked_list_in(folder, &names) != 0) return;
    const std::string prefix = name + NEW_FILE_INFIX;
    for (const std::string& entry : names) {
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t dash = entry.find('-', prefix.size());
        int64_t pid = 0;
        if (dash == std::string::npos || !canonical_int64(entry.substr(prefix.size(), dash - prefix.size()), false, &pid))
            continue;
        if (process_state_of(pid) == process_state::ended) checked_remove_in(folder, entry);
    }
}

}  // namespace

bool liveness_read(const std::string& path, std::vector<liveness_record>* records,
                   std::string* error) {
    records->clear();
    std::string text;
    std::string problem;
    const int read_error = checked_read(path, LIVENESS_MAX_BYTES, &text, &problem);
    if (read_error == ENOENT) return true;
    if (read_error != 0) {
        *error = "cannot read " + path + ": " + problem;
        errno = read_error;
        return false;
    }
    if (!liveness_parse(text, records, error)) {
        *error = path + ": " + *error;
        errno = EILSEQ;
        return false;
    }
    return true;
}

bool liveness_write(const std::string& path, const std::vector<liveness_record>& records,
                    std::string* error) {
    const std::string text = liveness_format(records);
    if (text.size() > LIVENESS_MAX_BYTES) {
        *error = "cannot write " + path + ": its " + std::to_string(records.size()) + " records take " +
                 std::to_string(text.size()) + " bytes, more than the " + std::to_string(LIVENESS_MAX_BYTES) +
                 " a reader takes";
        errno = EFBIG;
        return false;
    }
    std::string folder_path;
    std::string name;
    path_split(path, &folder_path, &name);
    agent_folder folder;
    if (!agent_folder_open(folder_path, &folder, error)) {
        const int refused = errno;
        *error = "cannot write " + path + ": " + *error;
        errno = refused;
        return false;
    }
    remove_leftovers(folder, name);
    std::string new_name;
    const char* step = "writing its new text";
    int failure = write_new_file(folder, name, text, &new_name);
    if (failure == 0) {
        step = "putting its new text in its place";
        failure = checked_replace_in(folder, new_name, name);
    }
    if (failure != 0 && !new_name.empty()) checked_remove_in(folder, new_name);
    agent_folder_close(&folder);
    if (failure != 0) {
        *error = "cannot write " + path + ": " + step + ": " + system_text(failure);
        errno = failure;
        return false;
    }
    return true;
}
