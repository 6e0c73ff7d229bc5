// A file of tbctl's own in the system's temporary folder, for data too large
// to hold in memory: nobody else can open it by its name, and it is gone
// when it is closed or tbctl ends, however it ends.
#ifndef TBCTL_TEMP_FILE_H
#define TBCTL_TEMP_FILE_H

#include <cstdio>
#include <string>

// A new, empty temporary file open for reading and writing, or null with
// why in *problem.
std::FILE* temp_file_create(std::string* problem);

#endif
