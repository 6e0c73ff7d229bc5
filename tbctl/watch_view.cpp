#include "watch_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "command_output.h"
#include "utc_stamp.h"

namespace {

// A run-status record as the base library writes it ("2027-01-03
// 07:58:06.569 [2] [31324] ipc_control.cpp:79 print run status" and its
// line end), give or take the digits of the thread.
constexpr int64_t LOG_RECORD_BYTES = 72;
constexpr int64_t MS_PER_HOUR = 3'600'000;

std::string number_or_dash(int value, bool shown) { return shown ? std::to_string(value) : std::string("-"); }

// Rounds to a whole percent, so a share of 1/3 shows as 33% and one of 0.004 as 0%, though some
// samples stood at zero.
std::string percent_or_dash(double share, bool shown) {
    return shown ? std::to_string(std::lround(share * 100)) + "%" : std::string("-");
}

// A column of the bucket table. The table drops its columns by `drop_rank`
// when it is too wide, 1 first; 0 never goes.
struct column {
    const char* header;
    bool left = false;
    int drop_rank = 0;
    std::string (*cell)(const watch_bucket& b);
};

bool short_now(const watch_bucket& b) { return b.counted_now && b.status.token < b.take; }

const column COLUMNS[] = {
    {"bucket", true, 0, [](const watch_bucket& b) { return std::to_string(b.status.type); }},
    {"tokens", false, 0, [](const watch_bucket& b) { return number_or_dash(b.status.token, b.counted_now); }},
    {"min 1s", false, 4,
     [](const watch_bucket& b) { return number_or_dash(b.figures.tokens_min_short, b.figures.samples_short > 0); }},
    {"max 1s", false, 3,
     [](const watch_bucket& b) { return number_or_dash(b.figures.tokens_max_short, b.figures.samples_short > 0); }},
    {"take", false, 5, [](const watch_bucket& b) { return std::to_string(b.take); }},
    {"short 1s", false, 0,
     [](const watch_bucket& b) {
         return percent_or_dash(b.figures.short_share_short, b.figures.samples_short > 0);
     }},
    {"short 60s", false, 6,
     [](const watch_bucket& b) { return percent_or_dash(b.figures.short_share_long, b.figures.samples_long > 0); }},
    {"capacity", false, 2, [](const watch_bucket& b) { return std::to_string(b.status.max_token); }},
    {"refill/s", false, 1, [](const watch_bucket& b) { return std::to_string(b.status.token_per_second); }},
    // The mark: the bucket holds fewer tokens than the take now.
    {"", true, 0, [](const watch_bucket& b) { return std::string(short_now(b) ? "short" : ""); }},
};
constexpr int MOST_DROPPED = 6;
// Two spaces between columns; one before a column has to go.
constexpr size_t WIDE_GAP = 2;

// Characters, not bytes: the texts are UTF-8 (escaped where the agent sent
// them), each character one column.
size_t columns_of(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string cut_to(const std::string& text, size_t columns) {
    size_t seen = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return text.substr(0, at);
    }
    return text;
}

std::string padded(const std::string& text, size_t width, bool left) {
    const size_t have = columns_of(text);
    if (have >= width) return text;
    return left ? text + std::string(width - have, ' ') : std::string(width - have, ' ') + text;
}

// How the table fits: the columns whose rank is above `dropped`, `gap`
// spaces apart.
struct table_fit {
    int dropped = 0;
    size_t gap = WIDE_GAP;
};

// The header and one line per bucket.
std::vector<std::string> table_lines(const std::vector<watch_bucket>& buckets, table_fit fit) {
    const int dropped = fit.dropped;
    const std::string gap(fit.gap, ' ');
    std::vector<const column*> shown;
    for (const column& c : COLUMNS) {
        if (c.drop_rank == 0 || c.drop_rank > dropped) shown.push_back(&c);
    }
    std::vector<size_t> widths;
    for (const column* c : shown) {
        size_t width = columns_of(c->header);
        for (const watch_bucket& b : buckets) {
            if (b.status.active) width = std::max(width, columns_of(c->cell(b)));
        }
        widths.push_back(width);
    }
    const auto joined = [&](const auto& text_of) {
        std::string line;
        for (size_t i = 0; i < shown.size(); ++i) {
            const std::string text = text_of(*shown[i]);
            if (i > 0 && widths[i] > 0) line += gap;
            line += padded(text, widths[i], shown[i]->left);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    std::vector<std::string> lines{joined([](const column& c) { return std::string(c.header); })};
    for (const watch_bucket& b : buckets) {
        if (!b.status.active) {
            lines.push_back(padded(std::to_string(b.status.type), widths[0], true) + gap + "not active");
            continue;
        }
        lines.push_back(joined([&b](const column& c) { return c.cell(b); }));
    }
    if (buckets.empty()) lines.push_back("(no bucket seen yet)");
    return lines;
}

std::string module_line(const watch_module& m) {
    const std::string name = PLUGIN_LIVENESS_NAME;
    if (!m.readable) return name + ": cannot read the liveness registry: " + m.error;
    if (!m.registered) return name + ": not registered in " + m.registry_path;
    std::string line = module_liveness_line(m.liveness);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The figures' samples, as the first active bucket counts them: the
// buckets come in one answer, so they count alike.
std::string samples_line(const watch_frame& frame) {
    for (const watch_bucket& b : frame.buckets) {
        if (!b.status.active) continue;
        return "samples: " + std::to_string(b.figures.samples_short) + " in the last 1 s, " +
               std::to_string(b.figures.samples_long) + " in the last 60 s, since " +
               utc_stamp(frame.figures_since_ms);
    }
    return "";
}

// A line and how long it stays when the terminal is short of rows: 0 never
// goes, higher ranks go first.
struct screen_line {
    std::string text;
    int drop_rank = 0;
};

std::vector<screen_line> screen_lines(const watch_frame& frame, table_fit fit) {
    const std::string every = std::to_string(frame.interval_ms) + " ms";
    std::vector<screen_line> lines;
    lines.push_back({"tbctl watch: " + utc_stamp(frame.wall_ms) + ", a sample about every " + every +
                         " (Ctrl-C ends)",
                     0});
    lines.push_back({frame.answering ? "agent at " + frame.address + ": answering"
                                     : "agent gone, asked again every " + every + ": " + frame.problem,
                     1});
    for (const std::string& line : table_lines(frame.buckets, fit)) lines.push_back({line, 2});
    if (!frame.new_run.empty()) lines.push_back({frame.new_run, 3});
    lines.push_back({module_line(frame.module), 4});
    const std::string samples = samples_line(frame);
    if (!samples.empty()) lines.push_back({samples, 6});
    lines.push_back({"short: held fewer tokens than the take; a take of that size would be refused", 7});
    lines.push_back({"watch sees counts, not refusals: tbctl replay counts refusals", 7});
    lines.push_back({"this watch adds " + std::to_string(watch_log_records_per_hour(frame.interval_ms)) +
                         " records an hour to the module's log, about " +
                         megabytes(watch_log_bytes_per_hour(frame.interval_ms)),
                     5});
    return lines;
}

size_t widest(const std::vector<std::string>& lines) {
    size_t width = 0;
    for (const std::string& line : lines) width = std::max(width, columns_of(line));
    return width;
}

}  // namespace

int64_t watch_log_records_per_hour(int interval_ms) { return interval_ms > 0 ? MS_PER_HOUR / interval_ms : 0; }

int64_t watch_log_bytes_per_hour(int interval_ms) { return watch_log_records_per_hour(interval_ms) * LOG_RECORD_BYTES; }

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

std::vector<std::string> watch_screen(const watch_frame& frame, watch_screen_size size) {
    table_fit fit;
    const auto fits = [&](table_fit tried) {
        return widest(table_lines(frame.buckets, tried)) <= static_cast<size_t>(size.columns);
    };
    while (size.columns > 0 && !fits(fit) && fit.dropped < MOST_DROPPED) {
        if (fit.gap == WIDE_GAP && fits({fit.dropped, 1})) {
            fit.gap = 1;
            break;
        }
        ++fit.dropped;
    }
    std::vector<screen_line> lines = screen_lines(frame, fit);
    if (size.rows > 0) {
        // The title, the agent and the table stay; a terminal too short for
        // them shows what fits from the top.
        for (int rank = 7; rank >= 3 && lines.size() > static_cast<size_t>(size.rows); --rank) {
            lines.erase(std::remove_if(lines.begin(), lines.end(), [rank](const screen_line& l) {
                            return l.drop_rank == rank;
                        }),
                        lines.end());
        }
        if (lines.size() > static_cast<size_t>(size.rows)) lines.resize(static_cast<size_t>(size.rows));
    }
    std::vector<std::string> texts;
    for (const screen_line& line : lines) {
        texts.push_back(size.columns > 0 ? cut_to(line.text, static_cast<size_t>(size.columns)) : line.text);
    }
    return texts;
}

std::string watch_redraw(const std::vector<std::string>& lines, bool first) {
    std::string drawn = first ? "\x1b[?25l\x1b[2J\x1b[H" : "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        drawn += last ? "\x1b[J" : "\x1b[K";
        drawn += lines[i];
        if (!last) drawn += "\n";
    }
    if (lines.empty()) drawn += "\x1b[J";
    return drawn;
}

std::string watch_json(const watch_frame& frame) {
    json value = json_object();
    value["time"] = utc_stamp(frame.wall_ms);
    value["agent"] = frame.answering ? "answering" : "gone";
    if (!frame.answering) value["problem"] = frame.problem;
    value["figures_since"] = utc_stamp(frame.figures_since_ms);
    value["buckets"] = json::array();
    for (const watch_bucket& b : frame.buckets) {
        json bucket{{"bucket", b.status.type}, {"active", b.status.active}};
        if (b.status.active) {
            const watch_figures& f = b.figures;
            if (b.counted_now) bucket["tokens"] = b.status.token;
            bucket["take"] = b.take;
            bucket["samples_1s"] = f.samples_short;
            if (f.samples_short > 0) {
                bucket["tokens_min_1s"] = f.tokens_min_short;
                bucket["tokens_max_1s"] = f.tokens_max_short;
                bucket["zero_share_1s"] = f.zero_share_short;
                bucket["short_share_1s"] = f.short_share_short;
            }
            bucket["samples_60s"] = f.samples_long;
            if (f.samples_long > 0) {
                bucket["zero_share_60s"] = f.zero_share_long;
                bucket["short_share_60s"] = f.short_share_long;
            }
            bucket["capacity"] = b.status.max_token;
            bucket["refill"] = b.status.token_per_second;
        }
        value["buckets"].push_back(bucket);
    }
    const watch_module& m = frame.module;
    value["module"] = m.registered ? module_liveness_json(m.liveness) : json(nullptr);
    if (!m.readable) value["module_problem"] = "cannot read the liveness registry: " + m.error;
    return json_line(value);
}
