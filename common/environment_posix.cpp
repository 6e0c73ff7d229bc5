/*
 * Copies getenv's text at once, since later changes to the environment may overwrite it.
 */
#include <cstdlib>

#include "environment.h"

std::string environment_setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
