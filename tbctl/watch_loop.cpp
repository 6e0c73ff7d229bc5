#include "watch_loop.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "status_command.h"
#include "system_display.h"
#include "utc_stamp.h"
#include "watch_asker.h"
#include "watch_terminal.h"

namespace {

// How soon a stop or a new size is seen while waiting.
constexpr int POLL_MS = 50;

struct bucket_track {
    bool seen = false;
    bucket_status status;
    watch_window window;
};
using bucket_tracks = std::array<bucket_track, BUCKET_TYPES>;

// The message of a failure as tbctl's other commands print it, without
// their "tbctl: " and line end.
std::string message_of(const command_output& output) {
    std::string text = output.err;
    constexpr std::string_view PREFIX = "tbctl: ";
    // rfind from position 0 can match only at the start, so the same words later in a message
    // stay.
    if (text.rfind(PREFIX, 0) == 0) text.erase(0, PREFIX.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The buckets of one exchange; false, with why, when it gave none to count.
bool read_answer(const report_context& context, const watch_exchange& exchange, std::vector<bucket_status>* buckets,
                 std::string* problem) {
    if (exchange.outcome != control_outcome::answered) {
        *problem = message_of(report_failure(context, exchange.outcome, exchange.detail));
        return false;
    }
    std::string unread;
    if (exchange.answer.is_error || !bucket_status_from_answer(exchange.answer, buckets, &unread)) {
        // What it read before the text it could not is not counted either.
        buckets->clear();
        *problem = message_of(report_status(context, exchange.answer));
        return false;
    }
    return true;
}

// Why the figures must begin afresh with this sample, or empty: another
// process has registered the module, or buckets that were active are not
// (the plug-in activates them once in a process's life).
std::string new_run_of(const watch_agent_process& before, const watch_agent_process& now,
                       const std::vector<bucket_status>& buckets, const bucket_tracks& tracks) {
    if (before.known() && now.known() && !(before == now)) {
        if (now.pid == before.pid) return "pid " + std::to_string(now.pid) + " answers now, a process started anew";
        return "pid " + std::to_string(now.pid) + " answers now, not pid " + std::to_string(before.pid);
    }
    for (const bucket_status& b : buckets) {
        const bucket_track& track = tracks[static_cast<size_t>(b.type)];
        if (track.seen && track.status.active && !b.active) {
            return "bucket " + std::to_string(b.type) + " is not active again: another process answers";
        }
    }
    return "";
}

// The next sample's time: at a point drawn afresh within its interval, so
// that over a minute the samples fall on every phase of the one-second
// refill alike, whatever the interval; never one already passed.
watch_clock::time_point next_sample(watch_clock::time_point start, watch_clock::duration interval, int64_t* slot,
                                    watch_clock::time_point now, const watch_io& io) {
    const int64_t current = (now - start) / interval;
    *slot = std::max(*slot + 1, current);
    for (;;) {
        const auto offset =
            std::chrono::duration_cast<watch_clock::duration>(interval * std::clamp(io.random_unit(), 0.0, 1.0));
        const watch_clock::time_point at = start + interval * *slot + std::min(offset, interval);
        if (at >= now) return at;
        ++*slot;
    }
}

}  // namespace

watch_agent_process watch_agent_process_of(const watch_module& module) {
    watch_agent_process process;
    if (module.registered) {
        process.pid = module.liveness.pid;
        process.started = module.liveness.started;
    }
    return process;
}

command_output watch_run(const watch_settings& settings, const watch_io& io) {
    const watch_clock::duration interval = std::chrono::milliseconds(settings.interval_ms);
    bucket_tracks tracks;
    watch_agent_process process;
    int64_t figures_since_ms = 0;
    std::string new_run;
    const watch_clock::time_point start = io.steady_now();
    int64_t slot = 0;
    for (int64_t taken = 0; settings.samples == 0 || taken < settings.samples; ++taken) {
        if (io.stop_requested()) break;
        const watch_exchange exchange = io.ask();
        if (exchange.outcome == control_outcome::untrusted) {
            return report_failure(settings.context, exchange.outcome, exchange.detail);
        }
        if (io.stop_requested()) break;
        const watch_clock::time_point at = io.steady_now();
        watch_frame frame;
        frame.wall_ms = io.wall_ms();
        frame.address = settings.context.address;
        frame.interval_ms = settings.interval_ms;
        frame.module = watch_module_of(io.read_liveness(frame.wall_ms));
        if (taken == 0) figures_since_ms = frame.wall_ms;

        std::vector<bucket_status> buckets;
        frame.answering = read_answer(settings.context, exchange, &buckets, &frame.problem);
        const watch_agent_process answering = watch_agent_process_of(frame.module);
        const std::string why = new_run_of(process, answering, buckets, tracks);
        if (!why.empty()) {
            for (bucket_track& track : tracks) track.window = watch_window{};
            figures_since_ms = frame.wall_ms;
            new_run = why + ": the figures began afresh at " + utc_stamp(frame.wall_ms);
        }
        if (answering.known()) process = answering;
        for (const bucket_status& b : buckets) {
            bucket_track& track = tracks[static_cast<size_t>(b.type)];
            track.seen = true;
            track.status = b;
            if (b.active) watch_window_add(&track.window, at, b.token);
        }
        for (size_t type = 0; type < tracks.size(); ++type) {
            if (!tracks[type].seen) continue;
            watch_bucket b;
            b.status = tracks[type].status;
            b.counted_now = std::any_of(buckets.begin(), buckets.end(), [&](const bucket_status& now) {
                return static_cast<size_t>(now.type) == type && now.active;
            });
            b.take = settings.take[type];
            b.figures = watch_window_figures(tracks[type].window, at, b.take);
            frame.buckets.push_back(b);
        }
        frame.figures_since_ms = figures_since_ms;
        frame.new_run = new_run;

        const auto draw = [&](bool first) {
            return watch_redraw(watch_screen(frame, io.screen_size ? io.screen_size() : watch_screen_size{}), first);
        };
        if (!io.write(io.screen ? draw(taken == 0) : watch_json(frame))) break;
        if (settings.samples != 0 && taken + 1 == settings.samples) break;
        const watch_clock::time_point next = next_sample(start, interval, &slot, io.steady_now(), io);
        watch_wake wake = io.wait_until(next);
        // A new size is drawn at once, from the sample already taken.
        while (wake == watch_wake::resized) {
            if (io.screen && !io.write(draw(true))) return command_output{};
            wake = io.wait_until(next);
        }
    }
    return command_output{};
}

int watch_run_here(const watch_settings& settings, const std::string& agent_root) {
    watch_catch_stop();
    watch_io io;
    io.screen = !settings.context.json && watch_terminal_is_screen();
    std::string why;
    if (io.screen && !watch_terminal_start(&why)) {
        std::fprintf(stderr, "tbctl: %s: printing JSON lines instead\n", why.c_str());
        io.screen = false;
    }
    const std::string address = settings.context.address;
    const int timeout_ms = settings.context.timeout_ms;
    watch_asker* asker = watch_asker_start([&address, timeout_ms] {
        watch_exchange exchange;
        exchange.outcome = status_exchange(address, timeout_ms, &exchange.answer, &exchange.detail);
        return exchange;
    });
    io.ask = [asker] {
        watch_exchange exchange;
        watch_asker_ask(asker, watch_stop_requested, POLL_MS, &exchange);
        return exchange;
    };
    io.read_liveness = [&agent_root](int64_t wall_ms) {
        liveness_outcome outcome = liveness_check(agent_root, wall_ms);
        outcome.path = shown_path(outcome.path);
        return outcome;
    };
    io.steady_now = [] { return watch_clock::now(); };
    io.wall_ms = liveness_check_now_ms;
    const bool screen = io.screen;
    io.wait_until = [screen](watch_clock::time_point until) {
        for (;;) {
            if (watch_stop_requested()) return watch_wake::stop;
            if (screen && watch_terminal_resized()) return watch_wake::resized;
            const watch_clock::time_point now = watch_clock::now();
            if (now >= until) return watch_wake::due;
            std::this_thread::sleep_for(std::min<watch_clock::duration>(until - now, std::chrono::milliseconds(POLL_MS)));
        }
    };
    io.stop_requested = watch_stop_requested;
    io.write = [](const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    };
    std::mt19937_64 random_bits{std::random_device{}()};
    io.random_unit = [&random_bits] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_bits); };
    io.screen_size = watch_terminal_size;
    const command_output output = watch_run(settings, io);
    if (io.screen) {
        std::fputs(WATCH_SCREEN_END, stdout);
        std::fflush(stdout);
        watch_terminal_stop();
    }
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    std::fflush(stderr);
    // An exchange that the stop left pending may go on for the whole of its
    // timeout: the process ends without it.
    if (watch_asker_pending(asker)) std::_Exit(output.status);
    watch_asker_end(asker);
    return output.status;
}
