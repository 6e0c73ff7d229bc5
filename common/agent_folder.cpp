#include "agent_folder.h"

void agent_folder_split(const std::string& file_path, std::string* folder, std::string* name) {
    const size_t separator = file_path.find_last_of("/\\");
    if (separator == std::string::npos) {
        *folder = ".";
        *name = file_path;
        return;
    }
    // A file right under the top folder keeps the top's own separator.
    *folder = file_path.substr(0, separator == 0 ? 1 : separator);
    *name = file_path.substr(separator + 1);
}

void agent_folder_walk_plan(const std::string& path, std::string* start, std::vector<std::string>* below) {
    std::vector<std::string> names;
    size_t root_end = std::string::npos;  // just after the last ".."
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find_first_of("/\\", begin);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(begin, end - begin);
        if (name == "..") {
            root_end = end;
            names.clear();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        begin = end + 1;
    }
    if (root_end != std::string::npos) {
        *start = path.substr(0, root_end);
        below->swap(names);
        return;
    }
    // A path that does not name the root it lies under is walked from the
    // folder above the one it names: what lies above that is the
    // installer's, as a checkout or a scratch folder is its owner's.
    below->clear();
    if (!names.empty()) below->push_back(names.back());
    std::string above;
    std::string name;
    agent_folder_split(path.substr(0, path.find_last_not_of("/\\") + 1), &above, &name);
    if (names.size() > 1) *start = above;
    else *start = !path.empty() && (path[0] == '/' || path[0] == '\\') ? path.substr(0, 1) : ".";
}
