// The little the integration test needs from the operating system: loading
// the plug-in by file name at run time, and the process environment.
#ifndef TESTS_INTEGRATION_PLUGIN_LIBRARY_H
#define TESTS_INTEGRATION_PLUGIN_LIBRARY_H

#include <string>

// The loaded library, or null with the reason in *error. Never unloaded: the
// plug-in's worker runs its code until the process ends.
void* plugin_library_open(const std::string& path, std::string* error);
// The address of an exported function, or null.
void* plugin_library_symbol(void* library, const char* name);
// The folder of the running executable.
std::string plugin_executable_dir();
// Sets an environment setting for this process and its children.
void plugin_set_environment(const char* name, const std::string& value);

#endif
