#include "liveness_watch.h"

#include <cstdio>
#include <map>
#include <vector>

#include "agent_liveness_file.h"
#include "agent_liveness_judgement.h"

namespace {

// Modules reported not alive, with what they were reported as, and not
// heard from since: each is warned of once for each way it fails.
std::map<std::string, liveness_state> reported_modules;

// Whole seconds since the last beat, on the scaled clock, so that they read
// against the registered budget: rounded up for a silent module and down
// otherwise. The verdict's budget is the registered one divided by the
// scale, rounded down, so the figure shown is past the registered budget
// exactly when the module is judged silent.
long long seconds_since(const liveness_verdict& verdict, int64_t scale) {
    // A beat stamped in the future makes silent_ms negative; the printers then take the distance
    // from silent_ms itself, not from this result.
    if (verdict.silent_ms <= 0) return 0;
    const int64_t scaled_ms = verdict.silent_ms * scale;
    // With a 10 s budget at scale 3 the verdict's budget is 3333 ms: silent for 3334 ms scales to
    // 10002 and shows 11 s, alive at 3333 ms scales to 9999 and shows 9 s.
    const bool silent = verdict.state == liveness_state::silent;
    return static_cast<long long>(silent ? (scaled_ms + 999) / 1000 : scaled_ms / 1000);
}

void print_state(const std::string& prefix, const liveness_record& record,
                 const liveness_verdict& verdict, long long ago) {
    const char* p = prefix.c_str();
    const char* name = record.name.c_str();
    const long long pid = static_cast<long long>(record.pid);
    switch (verdict.state) {
    case liveness_state::alive:
    case liveness_state::silent:
        std::printf("%sliveness: %s %s, last beat %lld s ago (budget %d s)\n", p, name,
                    verdict.state == liveness_state::silent ? "silent" : "alive", ago,
                    record.timeout_s);
        return;
    case liveness_state::gone:
        std::printf("%sliveness: %s gone, last beat %lld s ago (budget %d s, pid %lld ended)\n", p,
                    name, ago, record.timeout_s, pid);
        return;
    case liveness_state::unknown:
        std::printf("%sliveness: %s unknown, last beat %lld s ago (budget %d s, cannot tell whether"
                    " pid %lld runs)\n",
                    p, name, ago, record.timeout_s, pid);
        return;
    case liveness_state::bad_time: break;
    }
    // bad_time breaks out of the switch to here. silent_ms is negative, so it is negated, and it
    // is not multiplied by the scale: -2500 prints as 2 s.
    std::printf("%sliveness: %s bad record, last beat stamped %lld s in the future (budget %d s)\n", p,
                name, static_cast<long long>(-verdict.silent_ms / 1000), record.timeout_s);
}

void print_warning(const std::string& prefix, const liveness_record& record,
                   const liveness_verdict& verdict, long long ago) {
    const char* p = prefix.c_str();
    const char* name = record.name.c_str();
    const long long pid = static_cast<long long>(record.pid);
    switch (verdict.state) {
    case liveness_state::alive: return;
    case liveness_state::silent:
        std::printf("%swatchdog: %s silent for %lld s (budget %d s)\n", p, name, ago, record.timeout_s);
        return;
    case liveness_state::gone:
        std::printf("%swatchdog: %s gone: its process %lld has ended\n", p, name, pid);
        return;
    case liveness_state::unknown:
        std::printf("%swatchdog: %s: cannot tell whether its process %lld runs\n", p, name, pid);
        return;
    case liveness_state::bad_time: break;
    }
    std::printf("%swatchdog: %s has a bad record: its last beat is stamped %lld s in the future\n", p,
                name, static_cast<long long>(-verdict.silent_ms / 1000));
}

}  // namespace

void liveness_watch_report(const std::string& prefix, const std::string& path, int64_t now_ms,
                           int64_t scale, process_query ask) {
    if (scale < 1) scale = 1;
    std::vector<liveness_record> records;
    std::string error;
    if (!liveness_read(path, &records, &error)) {
        std::printf("%sliveness: %s\n", prefix.c_str(), error.c_str());
        return;
    }
    if (records.empty()) {
        std::printf("%sliveness: no module registered in %s\n", prefix.c_str(), path.c_str());
        return;
    }
    for (const liveness_record& record : records) {
        const liveness_verdict verdict = liveness_judge(record, now_ms, scale, ask(record.pid, record.started));
        const long long ago = seconds_since(verdict, scale);
        print_state(prefix, record, verdict, ago);
        const auto reported = reported_modules.find(record.name);
        if (verdict.state == liveness_state::alive) {
            if (reported == reported_modules.end()) continue;
            std::printf("%swatchdog: %s beats again\n", prefix.c_str(), record.name.c_str());
            reported_modules.erase(reported);
        } else if (reported == reported_modules.end() || reported->second != verdict.state) {
            print_warning(prefix, record, verdict, ago);
            reported_modules[record.name] = verdict.state;
        }
    }
}
