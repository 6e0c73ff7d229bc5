#include "liveness_watch.h"

#include <cstdio>
#include <set>
#include <vector>

#include "liveness_file.h"
#include "liveness_judgement.h"

namespace {

// Modules reported silent and not heard from since: each is warned of once.
std::set<std::string> silent_modules;

// Whole seconds since the last beat, on the scaled clock, so that they read
// against the registered budget: rounded up for a silent module and down for
// one within its budget. The verdict's budget is the registered one divided
// by the scale, rounded down, so the figure shown is past the registered
// budget exactly when the module is judged silent.
long long seconds_since(const liveness_verdict& verdict, int64_t scale) {
    if (verdict.silent_ms <= 0) return 0;
    const int64_t scaled_ms = verdict.silent_ms * scale;
    return static_cast<long long>(verdict.silent ? (scaled_ms + 999) / 1000 : scaled_ms / 1000);
}

}  // namespace

void liveness_watch_report(const std::string& prefix, const std::string& path, int64_t now_ms,
                           int64_t scale) {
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
        const liveness_verdict verdict = liveness_judge(record, now_ms, scale);
        const bool silent = verdict.silent;
        const long long ago = seconds_since(verdict, scale);
        std::printf("%sliveness: %s %s, last beat %lld s ago (budget %d s)\n", prefix.c_str(),
                    record.name.c_str(), silent ? "silent" : "alive", ago, record.timeout_s);
        const bool reported = silent_modules.count(record.name) != 0;
        if (silent && !reported) {
            std::printf("%swatchdog: %s silent for %lld s (budget %d s)\n", prefix.c_str(),
                        record.name.c_str(), ago, record.timeout_s);
            silent_modules.insert(record.name);
        } else if (!silent && reported) {
            std::printf("%swatchdog: %s beats again\n", prefix.c_str(), record.name.c_str());
            silent_modules.erase(record.name);
        }
    }
}
