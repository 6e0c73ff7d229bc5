/*
 * Turns one frame into text, as lines for a screen or as one JSON line, and picks the plug-in's
 * entry out of the liveness outcome. Both forms follow the same conditions: the current count
 * appears only if this sample's answer held it, and a span's figures only if the span has samples.
 * Where one does not apply, the screen shows a dash and the JSON has no field. watch_screen gives
 * plain lines, and watch_redraw adds the escape codes to them afterwards.
 */
#include "watch_view.h"

#include <cmath>
#include <cstdio>

#include "json_output.h"
#include "utc_stamp.h"

namespace {

std::string number_or_dash(int value, bool shown) { return shown ? std::to_string(value) : std::string("-"); }

// Rounds to a whole percent, so a share of 1/3 shows as 33% and one of 0.004 as 0%, though some
// samples stood at zero.
std::string percent_or_dash(double share, bool shown) {
    return shown ? std::to_string(std::lround(share * 100)) + "%" : std::string("-");
}

// The column widths repeat those of the header in watch_screen, so the two must change together.
std::string bucket_line(const watch_bucket& b) {
    char line[200];
    if (!b.status.active) {
        std::snprintf(line, sizeof line, "%-6d  not active\n", b.status.type);
        return line;
    }
    const watch_figures& f = b.figures;
    const bool short_shown = f.samples_short > 0;
    // A bucket at zero refuses every take until the next refill.
    const char* refusing = b.counted_now && b.status.token == 0 ? "  refusing" : "";
    std::snprintf(line, sizeof line, "%-6d  %8s  %8s  %8s  %7s  %8s  %8d  %8d%s\n", b.status.type,
                  number_or_dash(b.status.token, b.counted_now).c_str(),
                  number_or_dash(f.tokens_min_short, short_shown).c_str(),
                  number_or_dash(f.tokens_max_short, short_shown).c_str(),
                  percent_or_dash(f.zero_share_short, short_shown).c_str(),
                  percent_or_dash(f.zero_share_long, f.samples_long > 0).c_str(), b.status.max_token,
                  b.status.token_per_second, refusing);
    return line;
}

std::string module_line(const watch_module& m) {
    const std::string name = PLUGIN_LIVENESS_NAME;
    // Tested first, since a registry that cannot be read says nothing about whether the module is
    // registered.
    if (!m.readable) return name + ": cannot read the liveness registry: " + m.error + "\n";
    if (!m.registered) return name + ": not registered in " + m.registry_path + "\n";
    return module_liveness_line(m.liveness);
}

}  // namespace

watch_module watch_module_of(const liveness_outcome& outcome) {
    watch_module m;
    m.registry_path = outcome.path;
    m.readable = outcome.readable;
    m.error = outcome.error;
    for (const module_liveness& entry : outcome.modules) {
        // The loop does not stop at a match, so the last of several entries with the name is the
        // one kept.
        if (entry.name != PLUGIN_LIVENESS_NAME) continue;
        m.registered = true;
        m.liveness = entry;
    }
    return m;
}

std::string watch_screen(const watch_frame& frame) {
    std::string screen = "tbctl watch: " + utc_stamp(frame.wall_ms) + ", a sample every " +
                         std::to_string(frame.interval_ms) + " ms (Ctrl-C ends)\n";
    if (frame.answering) {
        screen += "agent at " + frame.address + ": answering\n";
    } else {
        screen += "agent gone: " + frame.problem + "\n";
        screen += "watching for it again every " + std::to_string(frame.interval_ms) + " ms\n";
    }
    char header[200];
    std::snprintf(header, sizeof header, "%-6s  %8s  %8s  %8s  %7s  %8s  %8s  %8s\n", "bucket", "tokens", "min 1s",
                  "max 1s", "zero 1s", "zero 60s", "capacity", "refill/s");
    screen += header;
    // Drawn while the agent is gone too: an active bucket's tokens are then a dash, and its
    // figures last until their samples age out.
    for (const watch_bucket& b : frame.buckets) screen += bucket_line(b);
    if (frame.buckets.empty()) screen += "(no bucket seen yet)\n";
    screen += module_line(frame.module);
    return screen;
}

std::string watch_redraw(const std::string& screen, bool first) {
    // Later frames are written over the old text without a full clear, so the screen does not go
    // blank between samples.
    std::string drawn = first ? "\x1b[?25l\x1b[2J\x1b[H" : "\x1b[H";
    size_t start = 0;
    while (start < screen.size()) {
        size_t end = screen.find('\n', start);
        // A last line without a line end is still drawn, and gets one.
        if (end == std::string::npos) end = screen.size();
        drawn.append(screen, start, end - start);
        // Clears the rest of the row, or a shorter line would leave the tail of the one it
        // replaces, as when "refusing" goes from a bucket's end.
        drawn += "\x1b[K\n";
        start = end + 1;
    }
    // Needed when a frame has fewer lines than the last, as when the two lines for a gone agent
    // become one again.
    return drawn + "\x1b[J";
}

std::string watch_json(const watch_frame& frame) {
    json value = json_object();
    value["time"] = utc_stamp(frame.wall_ms);
    value["agent"] = frame.answering ? "answering" : "gone";
    if (!frame.answering) value["problem"] = frame.problem;
    value["buckets"] = json::array();
    for (const watch_bucket& b : frame.buckets) {
        json bucket{{"bucket", b.status.type}, {"active", b.status.active}};
        // An inactive bucket carries just its number and "active": false, even if its window still
        // holds samples.
        if (b.status.active) {
            const watch_figures& f = b.figures;
            if (b.counted_now) bucket["tokens"] = b.status.token;
            if (f.samples_short > 0) {
                bucket["tokens_min_1s"] = f.tokens_min_short;
                bucket["tokens_max_1s"] = f.tokens_max_short;
                // Left as a fraction from 0 to 1, where the screen rounds it to a percent.
                bucket["zero_share_1s"] = f.zero_share_short;
            }
            if (f.samples_long > 0) bucket["zero_share_60s"] = f.zero_share_long;
            bucket["capacity"] = b.status.max_token;
            bucket["refill"] = b.status.token_per_second;
        }
        value["buckets"].push_back(bucket);
    }
    const watch_module& m = frame.module;
    // A null module by itself means not registered; with module_problem beside it, the registry
    // could not be read.
    value["module"] = m.registered ? module_liveness_json(m.liveness) : json(nullptr);
    if (!m.readable) value["module_problem"] = "cannot read the liveness registry: " + m.error;
    return json_line(value);
}
