#include "plugin_loader.h"

#include "os_process.h"

std::string beside_program(const char* file_name) {
    const std::string folder = program_folder();
    return (folder.empty() ? std::string(".") : folder) + "/" + file_name;
}

bool plugin_functions_of(void* library, plugin_functions* functions) {
    // All three are looked up before the test, so a failure still leaves the ones found set.
    functions->init = reinterpret_cast<int (*)(void)>(library_export(library, "mox_token_bucket_init"));
    functions->take = reinterpret_cast<int (*)(int, int)>(library_export(library, "_get_token_bucket"));
    functions->count = reinterpret_cast<int (*)(int)>(library_export(library, "_get_curr_token_num"));
    return functions->init && functions->take && functions->count;
}

bool plugin_load(const std::string& path, plugin_functions* functions, std::string* error) {
    void* library = library_open(path, error);
    if (!library) return false;
    if (!plugin_functions_of(library, functions)) {
        *error = "the library lacks one of the three plug-in functions";
        return false;
    }
    // The handle is dropped without library_close, so this opening keeps the pointers in
    // *functions valid.
    return true;
}
