/*
 * Runs the watch: each round asks the agent once, folds the answer into per-bucket tracks that
 * outlive the round, builds a frame from the tracks and the module's liveness, writes it, and
 * waits for the next beat. watch_run reaches the clocks, the output and the stop flag only through
 * watch_io, which watch_command fills with the real ones. Since the tracks keep a bucket's last
 * status, frames go on listing it while the agent is silent. The stop handler is installed before
 * the terminal is changed, so that a Ctrl-C ends the loop and leaves time to put the terminal
 * back.
 */
#include "watch_loop.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "bucket_status.h"
#include "status_exchange.h"
#include "watch_terminal.h"
#include "watch_view.h"

namespace {

// How soon a stop is seen while waiting for the next sample.
constexpr auto STOP_POLL_PERIOD = std::chrono::milliseconds(50);

// What is kept of one bucket between samples: its latest status, active or not, and the counts
// taken while it was active.
struct bucket_track {
    bucket_status status;
    watch_window window;
};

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

// Takes one exchange into the tracks; false, with why, when it gave no
// buckets to count.
bool take_answer(const report_context& context, const watch_exchange& exchange, watch_clock::time_point at,
                 std::map<int, bucket_track>* tracks, std::vector<int>* counted, std::string* problem) {
    if (exchange.outcome != control_outcome::answered) {
        *problem = message_of(report_failure(context, exchange.outcome, exchange.detail));
        return false;
    }
    // Read into a local list first, so that an answer that cannot be used leaves the tracks as
    // they were.
    std::vector<bucket_status> buckets;
    std::string unread;
    if (exchange.answer.is_error || !bucket_status_from_answer(exchange.answer, &buckets, &unread)) {
        *problem = message_of(report_status(context, exchange.answer));
        return false;
    }
    for (const bucket_status& b : buckets) {
        bucket_track& track = (*tracks)[b.type];
        track.status = b;
        // An inactive bucket gets its new status but no count, so its earlier samples just age out
        // of the figures.
        if (!b.active) continue;
        watch_window_add(&track.window, at, b.token);
        counted->push_back(b.type);
    }
    return true;
}

}  // namespace

command_output watch_run(const watch_settings& settings, const watch_io& io) {
    const watch_clock::duration interval = std::chrono::milliseconds(settings.interval_ms);
    std::map<int, bucket_track> tracks;
    watch_clock::time_point next = io.steady_now();
    for (int64_t taken = 0; settings.samples == 0 || taken < settings.samples; ++taken) {
        if (io.stop_requested()) break;
        const watch_exchange exchange = io.ask();
        // Ends the watch before anything is drawn; the other failures become a frame with a
        // problem, and the agent is asked again.
        if (exchange.outcome == control_outcome::untrusted) {
            return report_failure(settings.context, exchange.outcome, exchange.detail);
        }
        // The exchange can take a while, so a stop asked for meanwhile is seen here instead of
        // after one more frame.
        if (io.stop_requested()) break;
        // Taken once, after the answer, and used both to add counts and to work out figures, so a
        // count just added has age 0 and falls in both spans.
        const watch_clock::time_point at = io.steady_now();
        watch_frame frame;
        frame.wall_ms = io.wall_ms();
        frame.address = settings.context.address;
        frame.interval_ms = settings.interval_ms;
        std::vector<int> counted;
        frame.answering = take_answer(settings.context, exchange, at, &tracks, &counted, &frame.problem);
        for (const auto& [type, track] : tracks) {
            watch_bucket b;
            b.status = track.status;
            // A track may come from an earlier answer; this marks the buckets whose count is from
            // the present one.
            b.counted_now = std::find(counted.begin(), counted.end(), type) != counted.end();
            b.figures = watch_window_figures(track.window, at);
            frame.buckets.push_back(b);
        }
        frame.module = watch_module_of(io.read_liveness(frame.wall_ms));
        const std::string text =
            io.screen ? watch_redraw(watch_screen(frame), taken == 0) : watch_json(frame);
        if (!io.write(text)) break;
        // Leaves before the wait, so that the last sample is not followed by an idle interval.
        if (settings.samples != 0 && taken + 1 == settings.samples) break;
        // On the beat of the first sample; one that took longer than the
        // interval skips the beats it missed.
        next += interval;
        const watch_clock::time_point now = io.steady_now();
        // With an interval of 250 ms, next at 1000 and now at 1600, 600 / 250 is 2, so next moves
        // by 2 * 250 + 250 to 1750, the first beat after now.
        if (next < now) next += (now - next) / interval * interval + interval;
        io.wait_until(next);
    }
    return command_output{};
}

int watch_command(const watch_settings& settings, const std::string& agent_root) {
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
    // The address is held by reference, which works because watch_run returns before this
    // function's locals go.
    io.ask = [&address, timeout_ms] {
        watch_exchange exchange;
        exchange.outcome = status_exchange(address, timeout_ms, &exchange.answer, &exchange.detail);
        return exchange;
    };
    io.read_liveness = [&agent_root](int64_t wall_ms) { return liveness_check(agent_root, wall_ms); };
    io.steady_now = [] { return watch_clock::now(); };
    io.wall_ms = liveness_check_now_ms;
    io.wait_until = [](watch_clock::time_point until) {
        while (!watch_stop_requested()) {
            const watch_clock::time_point now = watch_clock::now();
            if (now >= until) return;
            // Sleeps in slices so that a stop is noticed between them: 120 ms left is slept as 50,
            // 50 and 20.
            std::this_thread::sleep_for(std::min<watch_clock::duration>(until - now, STOP_POLL_PERIOD));
        }
    };
    io.stop_requested = watch_stop_requested;
    io.write = [](const std::string& text) {
        // The flush is part of the test, since fwrite may only fill the buffer and succeed though
        // the reader has gone; it also puts each sample out at once.
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    };
    const command_output output = watch_run(settings, io);
    // io.screen is false again if the start failed, so only a changed terminal is restored. The
    // cursor code must go out before the mode is put back, while the console still acts on it.
    if (io.screen) {
        std::fputs(WATCH_SCREEN_END, stdout);
        std::fflush(stdout);
        watch_terminal_stop();
    }
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return output.status;
}
