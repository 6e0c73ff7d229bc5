#include "replay_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_output.h"
#include "text_printable.h"
#include "replay_phase.h"
#include "replay_plot.h"
#include "replay_report.h"
#include "replay_spool.h"
#include "replay_suggest.h"
#include "settings_check.h"
#include "temp_file.h"

namespace {

int failure(const text_sink& err, int status, const std::string& problem) {
    err("tbctl: replay: " + problem + "\n");
    return status;
}

// The settings replayed: the file's or the built-in ones, as check-config
// judges them, with any given on the command line in their place.
void resolve_settings(const replay_request& request, replay_report* report) {
    bool all_given = true;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        for (int s = 0; s < 2; ++s) {
            report->source.given[b][s] = request.given[b][s].has_value();
            all_given = all_given && request.given[b][s].has_value();
        }
    }
    if (all_given) {
        report->source.origin = settings_origin::given;
    } else {
        const settings_judgement judgement = settings_check({request.root, request.settings_file});
        report->source.path = judgement.path;
        report->source.origin = judgement.file_used ? settings_origin::file : settings_origin::defaults;
        report->source.reason = judgement.reason;
        for (int b = 0; b < REPLAY_BUCKETS && b < static_cast<int>(judgement.buckets.size()); ++b) {
            report->settings.bucket[b] = {judgement.buckets[static_cast<size_t>(b)].capacity,
                                          judgement.buckets[static_cast<size_t>(b)].refill};
        }
    }
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        if (request.given[b][0]) report->settings.bucket[b].capacity = *request.given[b][0];
        if (request.given[b][1]) report->settings.bucket[b].refill = *request.given[b][1];
    }
}

// A plot file that cannot be written is said before the replay, not after.
bool plot_writable(const std::string& path, std::string* problem) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    const bool existed = probe != nullptr;
    if (probe) std::fclose(probe);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        *problem = "cannot write the plot to " + printable_text(path) + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
    return true;
}

bool write_plot(const std::string& path, const std::string& svg, std::string* problem) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) *problem = "cannot write the plot to " + printable_text(path) + ": " + std::strerror(errno);
    return written;
}

std::string plot_subtitle(const replay_report& report) {
    std::string text = printable_text(report.trace.name) + ": " + std::to_string(report.trace.takes) + " takes; tick " +
                       std::to_string(report.phase.phase_ms) + " ms past each second" +
                       (report.phase.given ? "" : " (the phase that refuses the most)") + "; buckets " +
                       (report.start == replay_start::full ? "full" : "empty") + " at the start";
    return text;
}

// The rows of the seconds, held until the whole trace has been read: in
// memory up to a bound, past it in a temporary file.
struct row_store {
    static constexpr size_t MEMORY = 64u << 10;
    std::string memory;
    std::FILE* file = nullptr;
    std::string problem;

    // The whole memory from the start, so that a long trace's rows take no
    // more of it than a short one's.
    row_store() { memory.reserve(MEMORY + 4096); }
    row_store(const row_store&) = delete;
    row_store& operator=(const row_store&) = delete;
    ~row_store() {
        if (file) std::fclose(file);
    }

    void add(const std::string& text) {
        memory += text;
        if (memory.size() < MEMORY || !problem.empty()) return;
        if (!file) file = temp_file_create(&problem);
        if (file && std::fwrite(memory.data(), 1, memory.size(), file) != memory.size()) {
            problem = std::string("cannot write the temporary file that keeps the rows: ") + std::strerror(errno);
        }
        memory.clear();
    }

    bool hand_on(const text_sink& out) {
        if (file) {
            if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
                problem = std::string("cannot read back the temporary file that keeps the rows: ") + std::strerror(errno);
                return false;
            }
            std::string chunk(64 << 10, '\0');
            for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
                chunk.resize(got);
                out(chunk);
                chunk.resize(64 << 10);
            }
        }
        out(memory);
        return problem.empty();
    }
};

}  // namespace

int replay_execute(const replay_request& request, const text_sink& out, const text_sink& err) {
    std::string problem;
    if (!request.plot.empty() && !plot_writable(request.plot, &problem)) return failure(err, EXIT_USAGE, problem);

    replay_report report;
    report.start = request.start;
    resolve_settings(request, &report);
    trace_read_options read_options;
    read_options.skip_bad = request.skip_bad;
    read_options.sort = request.sort;

    // Nothing of a result is printed before the whole trace has been read:
    // a line that cannot be read ends the replay with nothing else said.
    // One replay with the phase given reads and replays at once; the phase
    // searched and the settings searched replay the takes many times, so
    // they are read once and kept.
    const bool replayed_once = request.phase_ms && !request.suggest;
    replay_spool spool;
    bool kept = true;
    const take_feed read_feed = [&](const take_batch_consumer& consume, std::string* why) {
        return trace_read(request.trace, read_options, consume, &report.trace, why);
    };
    const take_feed kept_feed = [&spool](const take_batch_consumer& consume, std::string* why) {
        return spool_replay(&spool, consume, why);
    };
    if (!replayed_once) {
        const take_batch_consumer keep = [&spool, &kept](const take_record* takes, size_t count, std::string* why) {
            kept = spool_append(&spool, takes, count, why);
            return kept;
        };
        if (!read_feed(keep, &problem)) return failure(err, kept ? EXIT_USAGE : EXIT_NO_ANSWER, problem);
    }
    const take_feed& feed = replayed_once ? read_feed : kept_feed;

    const settings_refusals refusals = [&](const replay_settings& settings, int phase_ms,
                                           int64_t (&refused)[REPLAY_BUCKETS], std::string* why) {
        replay_config config;
        config.settings = settings;
        config.phase_ns = static_cast<int64_t>(phase_ms) * NS_PER_MS;
        config.start = request.start;
        replay_result result;
        if (!replay_run(config, kept_feed, nullptr, &result, why)) return false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) refused[b] = result.bucket[b].refused;
        return true;
    };
    const settings_phase_search phase_search = [&](const replay_settings& settings, phase_choice* choice,
                                                   std::string* why) {
        return replay_worst_phase(
            report.trace.takes,
            [&](int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string* reason) {
                return refusals(settings, phase_ms, refused, reason);
            },
            choice, why);
    };

    if (request.phase_ms) {
        report.phase.given = true;
        report.phase.phase_ms = *request.phase_ms;
    } else if (!phase_search(report.settings, &report.phase, &problem)) {
        return failure(err, EXIT_NO_ANSWER, problem);
    }

    replay_plot plot;
    row_store rows;
    const second_consumer each_second = [&](const replay_second& second) {
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (second.bucket[b].refused > 0) refused_spans_add(&report.refused[b], second.index);
        }
        if (!request.plot.empty()) plot_add(&plot, second);
        if (request.per_second) {
            // The trace's kind of time is known from its first take on.
            const trace_clock clock = report.trace.clock;
            rows.add(request.json ? replay_second_json(second, clock) : replay_second_text(second, clock, second.index == 0));
        }
    };
    replay_config config;
    config.settings = report.settings;
    config.phase_ns = static_cast<int64_t>(report.phase.phase_ms) * NS_PER_MS;
    config.start = request.start;
    // Without rows or a plot, only each second's refusals are wanted.
    config.detail = request.per_second || !request.plot.empty();
    if (!replay_run(config, feed, &each_second, &report.result, &problem)) {
        return failure(err, replayed_once ? EXIT_USAGE : EXIT_NO_ANSWER, problem);
    }
    if (!rows.problem.empty()) return failure(err, EXIT_NO_ANSWER, rows.problem);

    out(request.json ? replay_intro_json(report) : replay_intro_text(report));
    if (!rows.hand_on(out)) return failure(err, EXIT_NO_ANSWER, rows.problem);
    if (!request.plot.empty()) {
        plot_labels labels;
        labels.title = "tbctl replay: " + printable_text(report.trace.name);
        labels.subtitle = plot_subtitle(report);
        labels.clock = report.trace.clock;
        labels.settings = report.settings;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) labels.tally[b] = report.result.bucket[b];
        if (!write_plot(request.plot, plot_svg(plot, labels), &problem)) return failure(err, EXIT_USAGE, problem);
        report.plot_path = request.plot;
    }
    out(request.json ? replay_summary_json(report) : replay_summary_text(report));

    int status = EXIT_OK;
    for (const bucket_tally& tally : report.result.bucket) {
        if (tally.odd_answers > 0) status = EXIT_NEGATIVE;
    }
    if (!request.suggest) return status;

    suggest_request ask;
    ask.share_e9 = request.share_e9;
    ask.start = request.start;
    ask.takes = report.trace.takes;
    ask.seconds = report.result.seconds;
    ask.current = report.settings;
    ask.phases = {report.phase.phase_ms};
    ask.verify_phases = !report.phase.given;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_tally& tally = report.result.bucket[b];
        ask.facts[b] = {tally.asked, tally.tokens_asked, tally.smallest_take != tally.largest_take};
    }
    if (!replay_suggest(ask, refusals, phase_search, &report.suggestion, &problem)) {
        return failure(err, EXIT_NO_ANSWER, problem);
    }
    report.suggested = true;
    report.share_e9 = request.share_e9;
    out(request.json ? replay_suggestion_json(report) : replay_suggestion_text(report));
    for (const bucket_suggestion& bucket : report.suggestion.bucket) {
        if (bucket.has_takes && !bucket.met) status = EXIT_NEGATIVE;
    }
    return status;
}
