/*
 * Finds the program's folder through /proc and binds the plug-in's three functions with dlopen and
 * dlsym. The library is left open on success, since the pointers in api are valid only while it is
 * loaded.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "plugin_loader.h"

const char* plugin_file_name() { return "mox_token_bucket.1.so"; }

std::string program_dir() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    const std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

bool load_plugin(const std::string& path, plugin_api& api, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        error = dlerror();
        return false;
    }
    api.init = reinterpret_cast<int (*)(void)>(dlsym(library, "mox_token_bucket_init"));
    api.take = reinterpret_cast<int (*)(int, int)>(dlsym(library, "_get_token_bucket"));
    api.count = reinterpret_cast<int (*)(int)>(dlsym(library, "_get_curr_token_num"));
    if (!api.init || !api.take || !api.count) {
        error = "the library lacks one of the three plug-in functions";
        return false;
    }
    return true;
}
