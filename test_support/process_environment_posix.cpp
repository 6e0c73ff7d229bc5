/*
 * Sets a variable through setenv; the 1 replaces an existing value.
 */
#include <cstdlib>

#include "process_environment.h"

void set_environment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
