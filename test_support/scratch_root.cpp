#include "scratch_root.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "agent_root.h"
#include "agent_path.h"
#include "process_environment.h"
#include "os_process.h"

namespace fs = std::filesystem;

namespace {

// Names already taken are tried again under another suffix.
constexpr int ATTEMPTS = 100;

bool lay_out_agent_root(const fs::path& root, std::initializer_list<const char*> folders) {
    std::error_code failed;
    fs::create_directories(agent_bin(root), failed);
    if (failed) return false;
    for (const char* folder : folders) {
        fs::create_directories(root / folder, failed);
        if (failed) return false;
    }
    // Set last, so a layout that failed leaves the setting as it was.
    set_environment(AGENT_ROOT_SETTING, agent_bin(root).string());
    return true;
}

}  // namespace

fs::path temporary_folder() {
    std::error_code failed;
    const fs::path folder = fs::temp_directory_path(failed);
    return failed ? fs::path(".") : folder;
}

fs::path make_scratch_folder(const fs::path& parent, const std::string& name) {
    std::error_code failed;
    fs::create_directories(parent, failed);
    std::random_device random;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        char suffix[16];
        // A dash, eight hex digits and the ending zero take 10 of the 16 bytes.
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
        const fs::path folder = parent / (name + suffix);
        // False without an error means the name is taken, so the loop tries another suffix; an
        // error, such as a missing parent, ends it.
        if (fs::create_directory(folder, failed)) {
            // Private, as mkdtemp makes it: the parent is shared with others.
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, failed);
            return folder;
        }
        if (failed) return {};
    }
    return {};
}

bool make_agent_root_at(const fs::path& root, std::initializer_list<const char*> folders) {
    remove_scratch(root);
    return lay_out_agent_root(root, folders);
}

fs::path make_scratch_root(const fs::path& parent, const std::string& name,
                           std::initializer_list<const char*> folders) {
    const fs::path root = make_scratch_folder(parent, name);
    if (root.empty()) return {};
    if (!lay_out_agent_root(root, folders)) {
        remove_scratch(root);
        return {};
    }
    return root;
}

fs::path agent_bin(const fs::path& root) { return root / "bin"; }

bool write_agent_settings(const fs::path& root, const std::string& text) {
    const fs::path file = root / "config" / "cap_log_conf.ini";
    std::error_code failed;
    fs::create_directories(file.parent_path(), failed);
    if (failed) return false;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!(out << text)) return false;
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, failed);
    return !failed;
}

std::string sample_agent_settings() {
    const std::string folder = program_folder();
    if (folder.empty()) return {};
    std::ifstream in(fs::path(folder) / ".." / "config" / "cap_log_conf.ini", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void remove_scratch(const fs::path& folder) {
    // Entry by entry, the deepest first, each that cannot go left be: under
    // Wine, remove_all was seen never to return from a folder that held a
    // file another thread of the process kept open.
    std::error_code failed;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator entry(folder, failed), end; !failed && entry != end;
         entry.increment(failed)) {
        entries.push_back(entry->path());
    }
    std::error_code ignored;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) fs::remove(*entry, ignored);
    fs::remove(folder, ignored);
}
