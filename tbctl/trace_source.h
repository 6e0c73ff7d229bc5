// The bytes of a trace as they lie: a file, or standard input ("-"). A file
// is read only when it is a regular one: a FIFO, a device or a folder is
// named and refused at once, so that nothing waits on a writer that never
// comes (standard input reads whatever the shell connects to it).
#ifndef TBCTL_TRACE_SOURCE_H
#define TBCTL_TRACE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

struct trace_source {
    intptr_t handle = -1;
    bool standard_input = false;
};

// Opens `path` ("-": standard input). False, with why in *problem ("there
// is no such file", "it is a FIFO, ..."), when it cannot be read.
bool trace_source_open(const std::string& path, trace_source* source, std::string* problem);

// Up to `size` bytes into `buffer`: how many, 0 at the end, -1 on a failure
// (why in *problem).
long trace_source_read(trace_source* source, char* buffer, size_t size, std::string* problem);

void trace_source_close(trace_source* source);

#endif
