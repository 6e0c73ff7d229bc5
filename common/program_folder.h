// Where the running program lives: the agent resolves "@" to this folder.
#ifndef COMMON_PROGRAM_FOLDER_H
#define COMMON_PROGRAM_FOLDER_H

#include <string>

// The folder of the running executable, without a trailing separator, in
// UTF-8; empty when the system cannot say.
std::string program_folder();

#endif
