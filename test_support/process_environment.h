// Changes to this process's environment, as the tests and benchmarks make
// them before they start what reads it.
#ifndef TEST_SUPPORT_PROCESS_ENVIRONMENT_H
#define TEST_SUPPORT_PROCESS_ENVIRONMENT_H

#include <string>

// Sets an environment setting for this process, the libraries it loaded and
// its children.
void set_environment(const char* name, const std::string& value);

#endif
