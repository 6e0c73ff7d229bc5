// The built plug-in as the benchmarks load and start it: by its file name
// from the program's own folder, with its three exports looked up, as the
// agent's host process does.
#ifndef BENCHMARKS_BENCH_PLUGIN_H
#define BENCHMARKS_BENCH_PLUGIN_H

#include <string>

#include "os_process.h"
#include "plugin_loader.h"

using take_fn = int (*)(int, int);
using query_fn = int (*)(int);

// Opens the plug-in and starts it. False, with the reason in *error, when
// the library or an export is missing or the start fails.
inline bool bench_start_plugin(plugin_functions* plugin, std::string* error) {
    const std::string folder = program_folder();
    if (folder.empty()) {
        *error = "cannot find the program's folder";
        return false;
    }
    std::string reason;
    void* library = library_open(folder + "/" + plugin_file_name(), &reason);
    if (!library) {
        *error = "cannot load the plug-in: " + reason;
        return false;
    }
    if (!plugin_functions_of(library, plugin)) {
        *error = "the plug-in lacks an export";
        return false;
    }
    if (plugin->init() != 0) {
        *error = "mox_token_bucket_init failed";
        return false;
    }
    return true;
}

#endif
