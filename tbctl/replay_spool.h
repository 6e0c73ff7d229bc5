// The takes of a trace, read once and kept for the replays that follow (the
// phases tried, the settings searched): a few bytes a take, each its time
// and line as steps from the one before. The first 16 MiB stay in memory,
// the rest goes to a temporary file (temp_file.h), so that memory does not
// grow with the trace.
#ifndef TBCTL_REPLAY_SPOOL_H
#define TBCTL_REPLAY_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace_reader.h"

struct replay_spool {
    std::vector<unsigned char> memory;  // what is not in the file yet
    std::FILE* file = nullptr;          // made when the memory is full
    int64_t takes = 0;
    int64_t bytes = 0;  // in memory and file together
    int64_t last_time = 0;
    int64_t last_line = 0;
    // Kept from one replay to the next: a replay of a short trace is a few
    // microseconds, and the search makes many.
    std::vector<take_record> batch;
    std::vector<unsigned char> buffer;

    replay_spool() = default;
    replay_spool(const replay_spool&) = delete;
    replay_spool& operator=(const replay_spool&) = delete;
    ~replay_spool();
};

constexpr size_t SPOOL_MEMORY = 16u << 20;

// Adds takes, in time order. False, with why in *problem, when the
// temporary file cannot be written.
bool spool_append(replay_spool* spool, const take_record* records, size_t count, std::string* problem);

// Hands every take kept, in order, to `consume`, a batch at a time.
bool spool_replay(replay_spool* spool, const take_batch_consumer& consume, std::string* problem);

#endif
