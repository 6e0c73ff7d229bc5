/*
 * Sets environment variables, replacing existing values, and leaves thread ends as they are.
 */
#include <cstdlib>

#include "ipc_test_support.h"

void set_environment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void slow_down_thread_ends() {}
