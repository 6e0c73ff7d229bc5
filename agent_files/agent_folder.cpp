#include "agent_folder.h"

#include "os_path.h"

void agent_folder_walk_plan(const std::string& path, std::string* start, std::vector<std::string>* below) {
    std::vector<std::string> names;
    size_t root_end = std::string::npos;  // just after the last ".."
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find_first_of(PATH_SEPARATORS, begin);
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
    path_split(path.substr(0, path.find_last_not_of(PATH_SEPARATORS) + 1), &above, &name);
    if (names.size() > 1) *start = above;
    else *start = !path.empty() && (path[0] == '/' || path[0] == '\\') ? path.substr(0, 1) : ".";
}
