// What the control CLI needs from the operating system besides the IPC
// connection: where it was started from, and its environment.
#ifndef TBCTL_TBCTL_PLATFORM_H
#define TBCTL_TBCTL_PLATFORM_H

#include <string>

// The folder of the running program, without a trailing separator; empty
// when it cannot be found.
std::string tbctl_program_dir();
// The value of an environment setting, in UTF-8; empty when unset.
std::string tbctl_getenv(const char* name);

#endif
