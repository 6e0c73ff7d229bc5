/*
 * Loads a DLL, looks up its exports, finds the running program's folder and sets environment
 * variables through Win32 calls.
 */
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "plugin_library.h"

void* plugin_library_open(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library && error) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* plugin_library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string plugin_executable_dir() {
    std::vector<char> buffer(32768);
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that doesn't fit returns the buffer's size, so a length of 32768 means a cut-off name
    // and falls back to ".".
    if (length == 0 || length >= buffer.size()) return ".";
    const std::string path(buffer.data(), length);
    // Either slash may separate: C:\out/test.exe gives C:\out.
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

void plugin_set_environment(const char* name, const std::string& value) {
    // Both the C runtime's copy and the process block, which the agent's
    // libraries read.
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}
