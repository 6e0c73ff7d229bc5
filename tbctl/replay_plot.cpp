#include "replay_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int WIDTH = 1200;
constexpr int LEFT = 90;
constexpr int RIGHT = 90;
constexpr int TOP = 70;
constexpr int PANEL_HEIGHT = 260;
constexpr int PANEL_GAP = 110;
constexpr int PLOT_WIDTH = WIDTH - LEFT - RIGHT;

constexpr const char* ASKED_COLOUR = "#1f5fbf";
constexpr const char* REFUSED_COLOUR = "#d62728";
constexpr const char* TOKENS_COLOUR = "#2ca02c";
constexpr const char* CAPACITY_COLOUR = "#555555";
constexpr const char* SHADE_COLOUR = "#f4b6b6";

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control bytes have no place in XML text.
            if (static_cast<unsigned char>(c) < 0x20) out += ' ';
            else out += c;
        }
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// 1, 2 or 5 times a power of ten, so that `span` shows about `wanted` steps.
double nice_step(double span, int wanted) {
    if (span <= 0) return 1;
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= factor * power) return factor * power;
    }
    return 10 * power;
}

// Steps of time: seconds, minutes, hours or days.
double nice_time_step(double span_s) {
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800,
                                   21600, 43200, 86400, 172800, 604800};
    for (double step : steps) {
        if (span_s / step <= 8) return step;
    }
    return nice_step(span_s, 8);
}

std::string count_text(double value) {
    char text[32];
    if (value >= 1e9) std::snprintf(text, sizeof text, "%gG", value / 1e9);
    else if (value >= 1e6) std::snprintf(text, sizeof text, "%gM", value / 1e6);
    else if (value >= 1e4) std::snprintf(text, sizeof text, "%gk", value / 1e3);
    else std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string share_text(int64_t part, int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// A duration as an axis label, in the unit of the step: "90 s", "15 min", "6 h", "2 d".
std::string elapsed_label(double seconds, double step_s) {
    char text[40];
    if (step_s >= 86400) std::snprintf(text, sizeof text, "%.0f d", seconds / 86400);
    else if (step_s >= 3600) std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
    else if (step_s >= 60) std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else if (step_s >= 1) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The time of day of a UTC label (and the date where it changes, and at
// the first label).
std::string utc_label(int64_t ns, double step_s, bool first, int64_t* last_day) {
    const std::string full = trace_time_text(ns, trace_clock::utc);  // 2026-12-25T06:01:02.345Z
    const int64_t day = floor_to(ns, 86400 * NS_PER_S);
    std::string label = full.substr(11, step_s >= 60 ? 5 : 8);
    if (first || day != *last_day) label = full.substr(5, 5) + " " + label;
    *last_day = day;
    return label;
}

struct panel {
    int top;
    double x_of_second(const replay_plot& plot, double second) const {
        const double total = static_cast<double>(plot.columns.empty() ? 1 : plot.columns.back().first + plot.columns.back().seconds);
        return LEFT + PLOT_WIDTH * (second / std::max(total, 1.0));
    }
};

void draw_panel(std::string& svg, const replay_plot& plot, const plot_labels& labels, int bucket, int top) {
    const bucket_tally& tally = labels.tally[bucket];
    const replay_bucket_setting& setting = labels.settings.bucket[bucket];
    const panel p{top};
    const int bottom = top + PANEL_HEIGHT;
    const double total_seconds =
        plot.columns.empty() ? 1.0 : static_cast<double>(plot.columns.back().first + plot.columns.back().seconds);

    // Scales: takes a second on the left, tokens on the right.
    int64_t asked_most = 1;
    int32_t tokens_most = std::max(setting.capacity, 1);
    for (const plot_column& column : plot.columns) {
        asked_most = std::max(asked_most, column.bucket[bucket].asked_most);
        tokens_most = std::max(tokens_most, column.bucket[bucket].tokens_max);
    }
    // Takes come whole: no step below one.
    // Room above the highest figure, so that no line runs along the frame.
    const double takes_step = std::max(1.0, nice_step(static_cast<double>(asked_most), 5));
    const double takes_top = std::ceil(static_cast<double>(asked_most) * 1.1 / takes_step) * takes_step;
    const double tokens_step = std::max(1.0, nice_step(static_cast<double>(tokens_most), 5));
    const double tokens_top = std::ceil(static_cast<double>(tokens_most) * 1.05 / tokens_step) * tokens_step;
    const auto y_takes = [&](double value) { return bottom - PANEL_HEIGHT * (value / takes_top); };
    const auto y_tokens = [&](double value) { return bottom - PANEL_HEIGHT * (value / tokens_top); };

    svg += "<g class=\"bucket\" id=\"bucket" + std::to_string(bucket) + "\">\n";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(top - 12) +
           "\" class=\"panel-title\">bucket " + std::to_string(bucket) + ": capacity " + std::to_string(setting.capacity) +
           ", refill " + std::to_string(setting.refill) + " a second; refused " + std::to_string(tally.refused) + " of " +
           std::to_string(tally.asked) + " takes (" + share_text(tally.refused, tally.asked) + ") in " +
           std::to_string(tally.refused_seconds) + (tally.refused_seconds == 1 ? " second" : " seconds") + "</text>\n";

    // The refused seconds, shaded: neighbouring columns in one band.
    for (size_t i = 0; i < plot.columns.size();) {
        if (plot.columns[i].bucket[bucket].refused == 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < plot.columns.size() && plot.columns[j + 1].bucket[bucket].refused > 0) ++j;
        const double x0 = p.x_of_second(plot, static_cast<double>(plot.columns[i].first));
        double x1 = p.x_of_second(plot, static_cast<double>(plot.columns[j].first + plot.columns[j].seconds));
        x1 = std::max(x1, x0 + 4.0);
        svg += "<rect class=\"refused-seconds\" x=\"" + number(x0) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
               number(x1 - x0) + "\" height=\"" + std::to_string(PANEL_HEIGHT) + "\" fill=\"" + SHADE_COLOUR + "\"/>\n";
        i = j + 1;
    }

    // Grid and axes.
    svg += "<g class=\"axes\" stroke=\"#cccccc\" stroke-width=\"1\">\n";
    for (double value = 0; value <= takes_top + takes_step / 2; value += takes_step) {
        const double y = y_takes(value);
        svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + number(y) + "\" x2=\"" + std::to_string(LEFT + PLOT_WIDTH) +
               "\" y2=\"" + number(y) + "\"/>\n";
    }
    svg += "</g>\n";
    svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(top) + "\" width=\"" + std::to_string(PLOT_WIDTH) +
           "\" height=\"" + std::to_string(PANEL_HEIGHT) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
    for (double value = 0; value <= takes_top + takes_step / 2; value += takes_step) {
        svg += "<text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" + number(y_takes(value) + 4) +
               "\" text-anchor=\"end\" class=\"tick\">" + count_text(value) + "</text>\n";
    }
    for (double value = 0; value <= tokens_top + tokens_step / 2; value += tokens_step) {
        svg += "<text x=\"" + std::to_string(LEFT + PLOT_WIDTH + 6) + "\" y=\"" + number(y_tokens(value) + 4) +
               "\" class=\"tick\" fill=\"" + TOKENS_COLOUR + "\">" + count_text(value) + "</text>\n";
    }
    svg += "<text class=\"axis-title\" transform=\"translate(" + std::to_string(LEFT - 60) + "," +
           std::to_string(top + PANEL_HEIGHT / 2) + ") rotate(-90)\" text-anchor=\"middle\">takes a second</text>\n";
    svg += "<text class=\"axis-title\" fill=\"" + std::string(TOKENS_COLOUR) + "\" transform=\"translate(" +
           std::to_string(LEFT + PLOT_WIDTH + 70) + "," + std::to_string(top + PANEL_HEIGHT / 2) +
           ") rotate(90)\" text-anchor=\"middle\">tokens in the bucket</text>\n";

    // Time along the bottom: UTC at whole steps of the day, or the time
    // since the run began.
    const double step_s = nice_time_step(total_seconds);
    const bool utc = labels.clock == trace_clock::utc;
    const double begin_s = static_cast<double>(plot.begin_ns) / 1e9;
    int64_t last_day = INT64_MIN;
    bool first = true;
    for (double at = utc ? std::ceil(begin_s / step_s) * step_s - begin_s : 0; at <= total_seconds + 1e-9; at += step_s) {
        const double x = p.x_of_second(plot, at);
        const std::string label =
            utc ? utc_label(plot.begin_ns + static_cast<int64_t>(std::llround(at * 1e9)), step_s, first, &last_day)
                : elapsed_label(at, step_s);
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + std::to_string(bottom) + "\" x2=\"" + number(x) + "\" y2=\"" +
               std::to_string(bottom + 5) + "\" stroke=\"#333333\"/>\n";
        svg += "<text x=\"" + number(x) + "\" y=\"" + std::to_string(bottom + 19) + "\" text-anchor=\"middle\" class=\"tick\">" +
               escaped(label) + "</text>\n";
        first = false;
    }
    const std::string axis = utc ? "time (UTC)"
                                 : "time since the run began, at " + trace_time_text(plot.begin_ns, labels.clock) +
                                       " in the trace's clock";
    svg += "<text x=\"" + std::to_string(LEFT + PLOT_WIDTH / 2) + "\" y=\"" + std::to_string(bottom + 40) +
           "\" text-anchor=\"middle\" class=\"axis-title\">" + escaped(axis) +
           (plot.seconds_per_column > 1 ? "; each column " + std::to_string(plot.seconds_per_column) +
                                              " s, drawn with its busiest second"
                                        : std::string()) +
           "</text>\n";

    // The count's range in each column, and the capacity.
    std::string band_top, band_bottom;
    for (const plot_column& column : plot.columns) {
        const double x0 = p.x_of_second(plot, static_cast<double>(column.first));
        const double x1 = p.x_of_second(plot, static_cast<double>(column.first + column.seconds));
        band_top += number(x0) + "," + number(y_tokens(column.bucket[bucket].tokens_max)) + " " + number(x1) + "," +
                    number(y_tokens(column.bucket[bucket].tokens_max)) + " ";
        band_bottom = number(x1) + "," + number(y_tokens(column.bucket[bucket].tokens_min)) + " " + number(x0) + "," +
                      number(y_tokens(column.bucket[bucket].tokens_min)) + " " + band_bottom;
    }
    svg += "<polygon class=\"tokens\" points=\"" + band_top + band_bottom + "\" fill=\"" + TOKENS_COLOUR +
           "\" fill-opacity=\"0.35\" stroke=\"" + TOKENS_COLOUR + "\" stroke-width=\"1\"/>\n";
    svg += "<line class=\"capacity\" x1=\"" + std::to_string(LEFT) + "\" y1=\"" + number(y_tokens(setting.capacity)) +
           "\" x2=\"" + std::to_string(LEFT + PLOT_WIDTH) + "\" y2=\"" + number(y_tokens(setting.capacity)) + "\" stroke=\"" +
           CAPACITY_COLOUR + "\" stroke-width=\"1.5\" stroke-dasharray=\"6,4\"/>\n";

    // Takes asked and refused, as steps.
    for (int series = 0; series < 2; ++series) {
        std::string points;
        for (const plot_column& column : plot.columns) {
            const plot_bucket_column& figures = column.bucket[bucket];
            const double value = static_cast<double>(series == 0 ? figures.asked_most : figures.refused_most);
            const double x0 = p.x_of_second(plot, static_cast<double>(column.first));
            const double x1 = p.x_of_second(plot, static_cast<double>(column.first + column.seconds));
            points += number(x0) + "," + number(y_takes(value)) + " " + number(x1) + "," + number(y_takes(value)) + " ";
        }
        svg += std::string("<polyline class=\"") + (series == 0 ? "asked" : "refused") + "\" points=\"" + points +
               "\" fill=\"none\" stroke=\"" + (series == 0 ? ASKED_COLOUR : REFUSED_COLOUR) + "\" stroke-width=\"" +
               (series == 0 ? "1.5" : "2") + "\"/>\n";
    }
    svg += "</g>\n";
}

void legend(std::string& svg, int y) {
    struct item {
        const char* colour;
        const char* text;
        bool band;
        bool dashed;
    };
    const item items[] = {{ASKED_COLOUR, "takes asked a second", false, false},
                          {REFUSED_COLOUR, "takes refused a second", false, false},
                          {TOKENS_COLOUR, "count: lowest to highest", true, false},
                          {CAPACITY_COLOUR, "capacity", false, true},
                          {SHADE_COLOUR, "seconds with a refusal", true, false}};
    int x = LEFT;
    for (const item& it : items) {
        if (it.band) {
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y - 9) + "\" width=\"22\" height=\"10\" fill=\"" +
                   it.colour + "\"" + (it.colour == TOKENS_COLOUR ? " fill-opacity=\"0.35\"" : "") + "/>\n";
        } else {
            svg += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y - 4) + "\" x2=\"" + std::to_string(x + 22) +
                   "\" y2=\"" + std::to_string(y - 4) + "\" stroke=\"" + it.colour + "\" stroke-width=\"2\"" +
                   (it.dashed ? " stroke-dasharray=\"6,4\"" : "") + "/>\n";
        }
        svg += "<text x=\"" + std::to_string(x + 28) + "\" y=\"" + std::to_string(y) + "\" class=\"tick\">" + it.text + "</text>\n";
        x += 205;
    }
}

}  // namespace

namespace {

// One column's figures taken into another's: the busiest second, all the
// refusals, the lowest and the highest count.
void merge_into(plot_bucket_column& into, const plot_bucket_column& from) {
    into.asked_most = std::max(into.asked_most, from.asked_most);
    into.refused_most = std::max(into.refused_most, from.refused_most);
    into.refused += from.refused;
    into.tokens_min = std::min(into.tokens_min, from.tokens_min);
    into.tokens_max = std::max(into.tokens_max, from.tokens_max);
}

plot_bucket_column column_of(const second_figures& second) {
    return {second.asked, second.refused, second.refused, second.tokens_min, second.tokens_max};
}

}  // namespace

void plot_add(replay_plot* plot, const replay_second& second) {
    if (plot->columns.empty() || second.index >= plot->columns.back().first + plot->seconds_per_column) {
        // Too many columns: every two become one, each twice as wide.
        if (static_cast<int>(plot->columns.size()) == PLOT_COLUMNS) {
            std::vector<plot_column> merged;
            for (size_t i = 0; i < plot->columns.size(); i += 2) {
                plot_column column = plot->columns[i];
                if (i + 1 < plot->columns.size()) {
                    column.seconds += plot->columns[i + 1].seconds;
                    for (int b = 0; b < REPLAY_BUCKETS; ++b) merge_into(column.bucket[b], plot->columns[i + 1].bucket[b]);
                }
                merged.push_back(column);
            }
            plot->columns = std::move(merged);
            plot->seconds_per_column *= 2;
        }
        if (plot->columns.empty() || second.index >= plot->columns.back().first + plot->seconds_per_column) {
            plot_column column;
            column.first = plot->columns.empty() ? second.index : plot->columns.back().first + plot->seconds_per_column;
            for (int b = 0; b < REPLAY_BUCKETS; ++b) column.bucket[b] = column_of(second.bucket[b]);
            column.seconds = second.index - column.first + 1;
            plot->columns.push_back(column);
            if (second.index == 0) plot->begin_ns = second.start_ns;
            return;
        }
    }
    plot_column& column = plot->columns.back();
    column.seconds = second.index - column.first + 1;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) merge_into(column.bucket[b], column_of(second.bucket[b]));
}

std::string plot_svg(const replay_plot& plot, const plot_labels& labels) {
    const int height = TOP + 20 + REPLAY_BUCKETS * PANEL_HEIGHT + (REPLAY_BUCKETS - 1) * PANEL_GAP + 80;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n";
    svg += "<title>" + escaped(labels.title) + "</title>\n";
    svg += "<style>.tick{font-size:11px;fill:#333333}.axis-title{font-size:12px}.panel-title{font-size:13px;font-weight:bold}"
           ".title{font-size:16px;font-weight:bold}.subtitle{font-size:12px;fill:#444444}</style>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"24\" class=\"title\">" + escaped(labels.title) + "</text>\n";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"42\" class=\"subtitle\">" + escaped(labels.subtitle) + "</text>\n";
    for (int bucket = 0; bucket < REPLAY_BUCKETS; ++bucket) {
        draw_panel(svg, plot, labels, bucket, TOP + 20 + bucket * (PANEL_HEIGHT + PANEL_GAP));
    }
    legend(svg, height - 10);
    svg += "</svg>\n";
    return svg;
}
