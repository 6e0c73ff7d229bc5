// What tbctl watch shows of one sample: the screen a person reads, redrawn
// in place, and the JSON line a script reads, both from the buckets as last
// answered, their figures over time (watch_window.h) and the liveness of the
// plug-in's module.
#ifndef TBCTL_WATCH_VIEW_H
#define TBCTL_WATCH_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "bucket_status.h"
#include "liveness_check.h"
#include "plugin_texts.h"
#include "watch_window.h"

struct watch_bucket {
    bucket_status status;     // as the latest answer that held the bucket gave it
    bool counted_now = false;  // this sample's answer held it, active
    watch_figures figures;
};

// The module's entry of the liveness registry.
struct watch_module {
    std::string registry_path;
    bool readable = false;
    std::string error;  // when the registry is not readable
    bool registered = false;
    module_liveness liveness;  // when registered
};

// PLUGIN_LIVENESS_NAME's entry of the registry as tbctl alive read and judged it.
watch_module watch_module_of(const liveness_outcome& outcome);

struct watch_frame {
    int64_t wall_ms = 0;  // when the sample was taken, since the Unix epoch
    std::string address;
    int interval_ms = 0;
    bool answering = false;
    std::string problem;  // when not answering: why, naming the endpoint
    std::vector<watch_bucket> buckets;  // by type
    watch_module module;
};

// The screen's lines, each ending in "\n", without escape codes.
std::string watch_screen(const watch_frame& frame);

// `screen` drawn over the previous frame on a terminal that takes ANSI
// escape codes: the first frame clears the screen and hides the cursor,
// each frame starts at the top left and clears what the last one left past
// its own lines.
std::string watch_redraw(const std::string& screen, bool first);
// Shows the cursor again, for the end of the watch.
constexpr const char* WATCH_SCREEN_END = "\x1b[?25h";

// The sample as one JSON line (json_output.h; its fields: JSON.md). As in
// tbctl status, a figure that does not apply to a bucket is left out.
std::string watch_json(const watch_frame& frame);

#endif
