// The process's environment settings, as text in UTF-8.
#ifndef COMMON_ENVIRONMENT_H
#define COMMON_ENVIRONMENT_H

#include <string>

// The value of the setting `name`; empty when it is unset or empty.
std::string environment_setting(const char* name);

#endif
