/*
 * Finds the program's folder from its module path and binds the plug-in's three functions by name.
 * The library stays loaded on success, because the pointers in api point into it.
 */
#include <windows.h>

#include "plugin_loader.h"

const char* plugin_file_name() { return "mox_token_bucket.1.dll"; }

std::string program_dir() {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A path that does not fit is cut and reported with the buffer's full size, so that length
    // counts as failure too.
    if (length == 0 || length >= sizeof buffer) return ".";
    const std::string path(buffer, length);
    return path.substr(0, path.find_last_of("\\/"));
}

// The path should be absolute: LOAD_WITH_ALTERED_SEARCH_PATH has undefined behaviour with a
// relative one.
bool load_plugin(const std::string& path, plugin_api& api, std::string& error) {
    // The plug-in's own folder is searched for the agent libraries it imports.
    HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    api.init = reinterpret_cast<int (*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(library, "mox_token_bucket_init")));
    api.take = reinterpret_cast<int (*)(int, int)>(
        reinterpret_cast<void*>(GetProcAddress(library, "_get_token_bucket")));
    api.count = reinterpret_cast<int (*)(int)>(
        reinterpret_cast<void*>(GetProcAddress(library, "_get_curr_token_num")));
    if (!api.init || !api.take || !api.count) {
        error = "the library lacks one of the three plug-in functions";
        return false;
    }
    return true;
}
