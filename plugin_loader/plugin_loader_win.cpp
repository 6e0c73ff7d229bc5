#include <windows.h>

#include "os_win.h"
#include "plugin_loader.h"

const char* plugin_file_name() { return "mox_token_bucket.1.dll"; }

void* library_open(const std::string& path, std::string* error) {
    // The path is UTF-8 (the program's folder may hold any characters), so
    // the wide call. The altered search looks in the library's own folder
    // for the agent libraries it imports.
    HMODULE library = LoadLibraryExW(wide_from_utf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library && error) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* library_export(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool library_close(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }
