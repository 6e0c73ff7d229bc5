#include "replay_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_output.h"
#include "printable_text.h"
#include "replay_phase.h"
#include "replay_plot.h"
#include "replay_report.h"
#include "replay_spool.h"
#include "replay_suggest.h"
#include "settings_check.h"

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

}  // namespace

int replay_execute(const replay_request& request, const text_sink& out, const text_sink& err) {
    std::string problem;
    if (!request.plot.empty() && !plot_writable(request.plot, &problem)) return failure(err, EXIT_USAGE, problem);

    replay_report report;
    report.start = request.start;
    resolve_settings(request, &report);

    // The whole trace is read before anything of a result is printed: a
    // line that cannot be read ends the replay with nothing else said.
    replay_spool spool;
    trace_read_options read_options;
    read_options.skip_bad = request.skip_bad;
    read_options.sort = request.sort;
    bool kept = true;
    const take_batch_consumer keep = [&spool, &kept](const take_record* takes, size_t count, std::string* why) {
        kept = spool_append(&spool, takes, count, why);
        return kept;
    };
    if (!trace_read(request.trace, read_options, keep, &report.trace, &problem)) {
        return failure(err, kept ? EXIT_USAGE : EXIT_NO_ANSWER, problem);
    }
    const int64_t first_ns = report.trace.first_ns;
    const take_feed feed = [&spool](const take_batch_consumer& consume, std::string* why) {
        return spool_replay(&spool, consume, why);
    };
    const settings_refusals refusals = [&](const replay_settings& settings, int phase_ms,
                                           int64_t (&refused)[REPLAY_BUCKETS], std::string* why) {
        replay_config config;
        config.settings = settings;
        config.phase_ns = static_cast<int64_t>(phase_ms) * NS_PER_MS;
        config.start = request.start;
        replay_result result;
        if (!replay_run(config, first_ns, feed, nullptr, &result, why)) return false;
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

    out(request.json ? replay_intro_json(report) : replay_intro_text(report));
    replay_plot plot;
    bool first_second = true;
    const trace_clock clock = report.trace.clock;
    const second_consumer each_second = [&](const replay_second& second) {
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (second.bucket[b].refused > 0) refused_spans_add(&report.refused[b], second.index);
        }
        if (!request.plot.empty()) plot_add(&plot, second);
        if (request.per_second) {
            out(request.json ? replay_second_json(second, clock) : replay_second_text(second, clock, first_second));
        }
        first_second = false;
    };
    replay_config config;
    config.settings = report.settings;
    config.phase_ns = static_cast<int64_t>(report.phase.phase_ms) * NS_PER_MS;
    config.start = request.start;
    config.detail = true;
    if (!replay_run(config, first_ns, feed, &each_second, &report.result, &problem)) {
        return failure(err, EXIT_NO_ANSWER, problem);
    }

    if (!request.plot.empty()) {
        plot_labels labels;
        labels.title = "tbctl replay: " + printable_text(report.trace.name);
        labels.subtitle = plot_subtitle(report);
        labels.clock = clock;
        labels.settings = report.settings;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) labels.tally[b] = report.result.bucket[b];
        if (!write_plot(request.plot, plot_svg(plot, labels), &problem)) return failure(err, EXIT_USAGE, problem);
        report.plot_path = request.plot;
    }
    out(request.json ? replay_summary_json(report) : replay_summary_text(report));

    int status = EXIT_REPLY_OK;
    for (const bucket_tally& tally : report.result.bucket) {
        if (tally.odd_answers > 0) status = EXIT_REPLY_CODE;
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
        if (bucket.has_takes && !bucket.met) status = EXIT_REPLY_CODE;
    }
    return status;
}
