#include "os_path.h"

#include <filesystem>

void path_split(const std::string& path, std::string* folder, std::string* name, const char* separators) {
    const size_t separator = path.find_last_of(separators);
    if (separator == std::string::npos) {
        folder->assign(1, '.');
        *name = path;
        return;
    }
    // A file right under the top folder keeps the top's own separator.
    *folder = path.substr(0, separator == 0 ? 1 : separator);
    *name = path.substr(separator + 1);
}

std::string path_normalised(const std::string& path) {
    if (path.empty()) return path;
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    // "a/b/" and "a/b" are one folder; the root itself ("/", "C:\") keeps
    // its separator.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}
