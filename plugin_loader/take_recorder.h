// The modules' takes written down as a trace that tbctl replay reads: CSV,
// one take a line (time,bucket,tokens), each time placing its take exactly
// against the plug-in's refill ticks. Time n.f is a take after the n-th
// tick and before the next, f being how far into that second it came (for
// the takes before the first tick, into the second after the buckets became
// active); so the ticks fall on the whole seconds, and a replay with the
// tick at phase 0 meets each take on the side of each tick where the
// plug-in met it. That holds because a recorded take and the refill tick
// never overlap: each take and its line are made under one lock, which the
// tick holds while it runs (the event loop tells of each timer callback,
// cl_ev_observe.h), so the lines are also in the order of the takes.
//
// The trace opens with the moment the buckets became active, as a take of
// 0 tokens at 0.000000, which the plug-in answers 0 without touching a
// bucket: it tells the replay where the run began. Takes answered
// TB_ERR_NOT_READY, before that, are not written.
#ifndef PLUGIN_LOADER_TAKE_RECORDER_H
#define PLUGIN_LOADER_TAKE_RECORDER_H

#include <cstdint>
#include <string>

#include "plugin_loader.h"

// The plug-in arms its refill tick with this delay; other timers are not ticks.
constexpr uint32_t RECORDED_TICK_MS = 1000;

// Opens `path` for the trace (made anew) and watches the event loops'
// timers; `plugin.take` is the take recorded. Before the plug-in starts.
// False, with why in *error, when the file cannot be made.
bool take_recorder_start(const std::string& path, const plugin_functions& plugin, std::string* error);

// The plug-in's take, recorded: what the modules call.
int take_recorder_take(int bucket, int tokens);

// The recorded takes' answers, as the plug-in gave them.
struct recorded_takes {
    int64_t takes = 0;
    int64_t granted[2] = {};
    int64_t refused[2] = {};
    int64_t ticks = 0;
};

// Ends the recording, after the modules have stopped: the rest of the trace
// written, the file closed. False, with why in *error, when a write failed.
bool take_recorder_finish(recorded_takes* takes, std::string* error);

#endif
