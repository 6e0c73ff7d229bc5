// Loads the plug-in the way the agent does: by file name, from the folder of
// the running program, looking its functions up by name.
#ifndef DEV_HOST_PLUGIN_LOADER_H
#define DEV_HOST_PLUGIN_LOADER_H

#include <string>

struct plugin_api {
    int (*init)(void);
    int (*take)(int type, int token_num);
    int (*count)(int type);
};

// The plug-in's file name on this platform.
const char* plugin_file_name();
// The folder of the running program.
std::string program_dir();
// Fills `api` from the library at `path`; on failure returns false and sets `error`.
bool load_plugin(const std::string& path, plugin_api& api, std::string& error);

#endif
