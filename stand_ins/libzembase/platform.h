// What the base services need from the operating system.
#ifndef ZEMBASE_PLATFORM_H
#define ZEMBASE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// The folder of the running executable, without a trailing separator;
// empty when it cannot be found.
std::string platform_executable_dir();
// The value of an environment setting; empty when unset.
std::string platform_getenv(const char* name);
// Creates every missing folder above the file `path`.
void platform_make_parent_dirs(const std::string& path);
uint64_t platform_thread_id();
void platform_local_time(std::time_t when, std::tm* out);

#endif
