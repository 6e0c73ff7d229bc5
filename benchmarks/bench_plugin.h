// The built plug-in as the benchmarks load it: by its file name from the
// program's own folder, with its three exports looked up, as the agent's
// host process does.
#ifndef BENCHMARKS_BENCH_PLUGIN_H
#define BENCHMARKS_BENCH_PLUGIN_H

#include <dlfcn.h>

#include <filesystem>
#include <string>

using take_fn = int (*)(int, int);
using query_fn = int (*)(int);
using init_fn = int (*)();

struct bench_plugin {
    init_fn init = nullptr;
    take_fn take = nullptr;
    query_fn query = nullptr;
};

// False, with the reason in *error, when the library or an export is missing.
inline bool bench_open_plugin(const char* file_name, bench_plugin* plugin, std::string* error) {
    std::error_code failed;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        *error = "cannot find the program's folder";
        return false;
    }
    const std::string file = program.parent_path().string() + "/" + file_name;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = std::string("cannot load the plug-in: ") + dlerror();
        return false;
    }
    plugin->init = reinterpret_cast<init_fn>(dlsym(library, "mox_token_bucket_init"));
    plugin->take = reinterpret_cast<take_fn>(dlsym(library, "_get_token_bucket"));
    plugin->query = reinterpret_cast<query_fn>(dlsym(library, "_get_curr_token_num"));
    if (!plugin->init || !plugin->take || !plugin->query) {
        *error = "the plug-in lacks an export";
        return false;
    }
    return true;
}

#endif
