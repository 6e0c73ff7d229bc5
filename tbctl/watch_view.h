// What tbctl watch shows of one sample: the screen a person reads, redrawn
// in place and fitted to the terminal, and the JSON line a script reads,
// both from the buckets as last answered, their figures over time
// (watch_window.h) and the liveness of the plug-in's module.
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
    int take = 1;              // the take the operator cares about: "short" is fewer tokens than this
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
    int64_t figures_since_ms = 0;  // wall time of the first sample the figures hold
    // Set once the agent answering turned out to be another process than
    // the one the figures began with: they began afresh then.
    std::string new_run;
};

// The size of the terminal the screen is drawn on; 0 where it is not known,
// which leaves that side unbounded.
struct watch_screen_size {
    int rows = 0;
    int columns = 0;
};

// The records a watch at `interval_ms` adds to the module's log in an hour,
// one per sample, and about how many bytes they take there.
int64_t watch_log_records_per_hour(int interval_ms);
int64_t watch_log_bytes_per_hour(int interval_ms);

// The screen's lines, without line ends or escape codes, fitted to `size`
// as top fits its own: the columns of least use go first when the lines
// are too wide, then every line is cut to the width; the lines of least
// use go first when there are too many.
std::vector<std::string> watch_screen(const watch_frame& frame, watch_screen_size size = {});

// `lines` drawn over the previous frame on a terminal that takes ANSI
// escape codes: the first frame clears the screen and hides the cursor,
// each frame starts at the top left, clears each line before it writes it
// and clears everything below with its last line; no line end follows the
// last line, so a frame as tall as the terminal never scrolls it.
std::string watch_redraw(const std::vector<std::string>& lines, bool first);
// Leaves the last frame on its own lines and shows the cursor again, for
// the end of the watch.
constexpr const char* WATCH_SCREEN_END = "\n\x1b[?25h";

// The sample as one JSON line (command_output.h; its fields: JSON.md). As in
// tbctl status, a figure that does not apply to a bucket is left out.
std::string watch_json(const watch_frame& frame);

#endif
