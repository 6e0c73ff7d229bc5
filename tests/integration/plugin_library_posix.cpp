/*
 * Loads a shared object, looks up its exports, finds the running program's folder through /proc
 * and sets environment variables.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "plugin_library.h"

void* plugin_library_open(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        // Reading dlerror also clears it, so a single call's result is both tested and used.
        const char* reason = dlerror();
        *error = reason ? reason : "unknown dlopen failure";
    }
    return library;
}

void* plugin_library_symbol(void* library, const char* name) { return dlsym(library, name); }

std::string plugin_executable_dir() {
    char buffer[4096];
    // readlink writes no terminator: the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void plugin_set_environment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
