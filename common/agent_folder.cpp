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
