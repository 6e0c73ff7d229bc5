// The plug-in as the agent's host process meets it: a library opened by its
// file name from the running program's folder, its three functions looked
// up by name. Opening and looking up run none of the plug-in's own code; it
// starts only when mox_token_bucket_init is called.
#ifndef PLUGIN_LOADER_PLUGIN_LOADER_H
#define PLUGIN_LOADER_PLUGIN_LOADER_H

#include <string>

// The plug-in's three functions, as the agent's modules reach them.
struct plugin_functions {
    int (*init)(void) = nullptr;
    int (*take)(int type, int token_num) = nullptr;
    int (*count)(int type) = nullptr;
};

// The plug-in's file name on this platform.
const char* plugin_file_name();

// `file_name` in the running program's folder; in the working folder when
// the system cannot tell the program's.
std::string beside_program(const char* file_name);

// Opens the library at `path`; the libraries it imports are looked for
// beside it first. Null, with the system's reason in *error, when it cannot
// be opened. A library opened again is the same library.
void* library_open(const std::string& path, std::string* error);
// The address of the library's export `name`, or null.
void* library_export(void* library, const char* name);
// Gives one opening of the library back; once all are, the system may
// unload it. False when the system refuses.
bool library_close(void* library);

// Looks the plug-in's functions up in an open library; those it lacks stay
// null. True when it has all three.
bool plugin_functions_of(void* library, plugin_functions* functions);

// Opens the plug-in at `path` and looks its functions up. False, with the
// reason in *error, when the library cannot be opened or lacks one of them.
bool plugin_load(const std::string& path, plugin_functions* functions, std::string* error);

#endif
