/*
 * Implements the loader's library calls with dlopen, dlsym and dlclose.
 */
#include <dlfcn.h>

#include "plugin_loader.h"

const char* plugin_file_name() { return "mox_token_bucket.1.so"; }

void* library_open(const std::string& path, std::string* error) {
    // RTLD_NOW binds undefined functions here, so a missing one fails the open, not a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown dlopen failure";
    }
    return library;
}

void* library_export(void* library, const char* name) { return dlsym(library, name); }

bool library_close(void* library) { return dlclose(library) == 0; }
