// One tbctl replay from start to end: the settings read as check-config
// reads them, the trace read and kept, the phase chosen, the replay that
// gives the figures, the search for settings and the plot; everything it
// prints goes to the sinks as it comes, and nothing of a result before the
// whole trace has been read.
#ifndef TBCTL_REPLAY_SESSION_H
#define TBCTL_REPLAY_SESSION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "replay_run.h"

struct replay_request {
    std::string trace;          // a file, or "-" for standard input
    std::string root;           // the agent's root, where the default settings file is
    std::string settings_file;  // in place of the agent's
    std::optional<int32_t> given[REPLAY_BUCKETS][2];  // [bucket][0: capacity, 1: refill]
    std::optional<int> phase_ms;
    replay_start start = replay_start::empty;
    bool per_second = false;
    bool json = false;
    bool skip_bad = false;
    bool sort = false;
    bool suggest = false;
    int64_t share_e9 = 0;
    std::string plot;  // the SVG file to write
};

using text_sink = std::function<void(const std::string& text)>;

// Runs the replay; the exit status: 0 done; 1 a bucket no setting serves
// (with --suggest), or an answer of the table's that it should not give;
// 2 a trace or an option that cannot be used, said in one line on `err`;
// 3 a temporary file that cannot be written or read back.
int replay_execute(const replay_request& request, const text_sink& out, const text_sink& err);

#endif
