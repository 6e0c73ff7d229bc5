#include "replay_suggest.h"

#include <algorithm>

#include "trace_time.h"

namespace {

constexpr int MAX_ROUNDS = 3;

struct suggest_run {
    const suggest_request* request;
    const settings_refusals* refusals;
    replay_suggestion* suggestion;
    std::vector<int> phases;
};

// The worst, over the phases judged, of what each bucket refuses.
bool worst_refused(suggest_run& run, const replay_settings& settings, int64_t (&worst)[REPLAY_BUCKETS],
                   std::string* problem) {
    for (int64_t& refused : worst) refused = 0;
    for (int phase : run.phases) {
        int64_t refused[REPLAY_BUCKETS] = {};
        if (!(*run.refusals)(settings, phase, refused, problem)) return false;
        ++run.suggestion->replays;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) worst[b] = std::max(worst[b], refused[b]);
    }
    return true;
}

bool serves(const suggest_run& run, int b, int64_t refused) { return refused <= run.suggestion->bucket[b].allowed; }

replay_bucket_setting pair_setting(int64_t refill, int64_t capacity) {
    return {static_cast<int32_t>(capacity), static_cast<int32_t>(refill)};
}

// For each active bucket, the least value in (lo, hi] that serves, `hi`
// serving: one replay a step for both buckets. `setting_at` makes the
// bucket's setting of a value; the refusals at the answer go to *refused.
using setting_of_value = std::function<replay_bucket_setting(int bucket, int64_t value)>;
bool bisect(suggest_run& run, int64_t (&lo)[REPLAY_BUCKETS], int64_t (&hi)[REPLAY_BUCKETS],
            const bool (&active)[REPLAY_BUCKETS], const setting_of_value& setting_at, std::string* problem) {
    for (;;) {
        bool open = false;
        replay_settings settings = run.request->current;
        int64_t mid[REPLAY_BUCKETS] = {};
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            mid[b] = active[b] && hi[b] - lo[b] > 1 ? lo[b] + (hi[b] - lo[b]) / 2 : -1;
            if (mid[b] >= 0) {
                open = true;
                settings.bucket[b] = setting_at(b, mid[b]);
            } else if (active[b]) {
                settings.bucket[b] = setting_at(b, hi[b]);
            }
        }
        if (!open) return true;
        int64_t refused[REPLAY_BUCKETS];
        if (!worst_refused(run, settings, refused, problem)) return false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (mid[b] < 0) continue;
            (serves(run, b, refused[b]) ? hi[b] : lo[b]) = mid[b];
        }
    }
}

// Judges each bucket's pair at once.
bool judge(suggest_run& run, setting_pair (&pairs)[REPLAY_BUCKETS], const bool (&active)[REPLAY_BUCKETS],
           std::string* problem) {
    replay_settings settings = run.request->current;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        if (active[b]) settings.bucket[b] = pair_setting(pairs[b].refill, pairs[b].capacity);
    }
    int64_t refused[REPLAY_BUCKETS];
    if (!worst_refused(run, settings, refused, problem)) return false;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) pairs[b].refused = refused[b];
    return true;
}

// The capacity above which a bucket's cap never binds with `refill`: from
// empty it gains at most `refill` a second; from full, once it holds every
// token the trace asks, it grants them all.
int64_t capacity_bound(const suggest_run& run, int b, int64_t refill) {
    const suggest_request& request = *run.request;
    const int64_t reach = request.start == replay_start::full ? request.facts[b].tokens_asked
                                                               : refill * (request.seconds + 1);
    return std::clamp<int64_t>(reach, 1, SETTING_MAX);
}

int64_t refill_bound(const suggest_run& run, int b) {
    return std::clamp<int64_t>(run.request->facts[b].tokens_asked, 1, SETTING_MAX);
}

// Mixed sizes: every setting below the bisection's, in order, the least
// refill first, where the replays stay within the budget.
bool every_setting(suggest_run& run, const bool (&mixed)[REPLAY_BUCKETS], std::string* problem) {
    replay_suggestion& suggestion = *run.suggestion;
    bool searching[REPLAY_BUCKETS] = {};
    int64_t refill[REPLAY_BUCKETS] = {}, capacity[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        if (!mixed[b]) continue;
        bucket_suggestion& bucket = suggestion.bucket[b];
        __extension__ __int128 settings = 0;
        for (int64_t r = 1; r <= bucket.best.refill && settings <= SUGGEST_EVERY_SETTING_MOST; ++r) {
            settings += capacity_bound(run, b, r);
        }
        if (settings > SUGGEST_EVERY_SETTING_MOST ||
            settings * std::max<int64_t>(run.request->takes, 1) * static_cast<int64_t>(run.phases.size()) >
                SUGGEST_EVERY_SETTING_BUDGET) {
            bucket.search = suggest_search::bisected_mixed;
            continue;
        }
        bucket.search = suggest_search::every_setting;
        searching[b] = true;
        refill[b] = 1;
        capacity[b] = 1;
    }
    for (;;) {
        setting_pair pairs[REPLAY_BUCKETS];
        bool any = false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (!searching[b]) continue;
            const setting_pair& best = suggestion.bucket[b].best;
            // Up to the bisection's own pair, which serves.
            if (refill[b] > best.refill || (refill[b] == best.refill && capacity[b] >= best.capacity)) {
                searching[b] = false;
                continue;
            }
            pairs[b] = {static_cast<int32_t>(refill[b]), static_cast<int32_t>(capacity[b]), 0};
            any = true;
        }
        if (!any) return true;
        if (!judge(run, pairs, searching, problem)) return false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (!searching[b]) continue;
            if (serves(run, b, pairs[b].refused)) {
                suggestion.bucket[b].best = pairs[b];
                searching[b] = false;
                continue;
            }
            if (++capacity[b] > capacity_bound(run, b, refill[b])) {
                ++refill[b];
                capacity[b] = 1;
            }
        }
    }
}

// A few more pairs that serve: twice and four times the least refill, each
// with its least capacity, and the least capacity that serves at all, with
// its least refill.
bool other_pairs(suggest_run& run, const bool (&met)[REPLAY_BUCKETS], std::string* problem) {
    replay_suggestion& suggestion = *run.suggestion;
    std::vector<setting_pair> found[REPLAY_BUCKETS];
    for (int factor : {2, 4}) {
        int64_t lo[REPLAY_BUCKETS] = {}, hi[REPLAY_BUCKETS] = {};
        int64_t refill[REPLAY_BUCKETS] = {};
        bool active[REPLAY_BUCKETS] = {};
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            refill[b] = std::min<int64_t>(int64_t{suggestion.bucket[b].best.refill} * factor, refill_bound(run, b));
            active[b] = met[b] && refill[b] > suggestion.bucket[b].best.refill;
            hi[b] = suggestion.bucket[b].best.capacity;
        }
        if (!bisect(run, lo, hi, active,
                    [&refill](int b, int64_t capacity) { return pair_setting(refill[b], capacity); }, problem)) {
            return false;
        }
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (active[b]) found[b].push_back({static_cast<int32_t>(refill[b]), static_cast<int32_t>(hi[b]), 0});
        }
    }
    int64_t lo[REPLAY_BUCKETS] = {}, hi[REPLAY_BUCKETS] = {};
    bool active[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        active[b] = met[b];
        hi[b] = suggestion.bucket[b].best.capacity;
    }
    if (!bisect(run, lo, hi, active,
                [&run](int b, int64_t capacity) { return pair_setting(refill_bound(run, b), capacity); }, problem)) {
        return false;
    }
    int64_t capacity[REPLAY_BUCKETS] = {};
    int64_t refill_lo[REPLAY_BUCKETS] = {}, refill_hi[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        capacity[b] = hi[b];
        active[b] = met[b] && capacity[b] < suggestion.bucket[b].best.capacity;
        refill_lo[b] = suggestion.bucket[b].best.refill - 1;
        refill_hi[b] = refill_bound(run, b);
    }
    if (!bisect(run, refill_lo, refill_hi, active,
                [&capacity](int b, int64_t refill) { return pair_setting(refill, capacity[b]); }, problem)) {
        return false;
    }
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        if (active[b]) found[b].push_back({static_cast<int32_t>(refill_hi[b]), static_cast<int32_t>(capacity[b]), 0});
    }
    // Each pair judged as it stands: only those that serve are shown.
    for (size_t i = 0;; ++i) {
        setting_pair pairs[REPLAY_BUCKETS];
        bool judging[REPLAY_BUCKETS] = {};
        bool any = false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (i < found[b].size()) {
                pairs[b] = found[b][i];
                judging[b] = any = true;
            }
        }
        if (!any) break;
        if (!judge(run, pairs, judging, problem)) return false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            if (judging[b] && serves(run, b, pairs[b].refused)) suggestion.bucket[b].pairs.push_back(pairs[b]);
        }
    }
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        std::vector<setting_pair>& pairs = suggestion.bucket[b].pairs;
        if (!met[b]) continue;
        pairs.push_back(suggestion.bucket[b].best);
        std::sort(pairs.begin(), pairs.end(), [](const setting_pair& a, const setting_pair& b) {
            return a.refill != b.refill ? a.refill < b.refill : a.capacity < b.capacity;
        });
        // Only pairs that trade refill for capacity: a larger refill with no
        // smaller capacity tells nothing.
        std::vector<setting_pair> trading;
        for (const setting_pair& pair : pairs) {
            if (trading.empty() || pair.capacity < trading.back().capacity) trading.push_back(pair);
        }
        pairs = std::move(trading);
    }
    return true;
}

// One round at the phases judged so far.
bool search_round(suggest_run& run, std::string* problem) {
    replay_suggestion& suggestion = *run.suggestion;
    const suggest_request& request = *run.request;
    bool active[REPLAY_BUCKETS] = {};
    setting_pair largest[REPLAY_BUCKETS];
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        bucket_suggestion& bucket = suggestion.bucket[b];
        bucket = bucket_suggestion{};
        bucket.has_takes = request.facts[b].asked > 0;
        bucket.allowed = allowed_refusals(request.facts[b].asked, request.share_e9);
        active[b] = bucket.has_takes;
        largest[b] = {static_cast<int32_t>(refill_bound(run, b)), SETTING_MAX, 0};
    }
    if (!judge(run, largest, active, problem)) return false;
    bool met[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        bucket_suggestion& bucket = suggestion.bucket[b];
        bucket.least_refused = largest[b].refused;
        met[b] = active[b] && serves(run, b, largest[b].refused);
        bucket.met = met[b];
    }
    // The least refill, at the largest capacity.
    int64_t lo[REPLAY_BUCKETS] = {}, hi[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) hi[b] = largest[b].refill;
    if (!bisect(run, lo, hi, met, [](int, int64_t refill) { return pair_setting(refill, SETTING_MAX); }, problem)) {
        return false;
    }
    // For it, the least capacity.
    int64_t refill[REPLAY_BUCKETS] = {};
    int64_t capacity_lo[REPLAY_BUCKETS] = {}, capacity_hi[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        refill[b] = hi[b];
        capacity_hi[b] = capacity_bound(run, b, refill[b]);
    }
    if (!bisect(run, capacity_lo, capacity_hi, met,
                [&refill](int b, int64_t capacity) { return pair_setting(refill[b], capacity); }, problem)) {
        return false;
    }
    setting_pair best[REPLAY_BUCKETS];
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        best[b] = {static_cast<int32_t>(refill[b]), static_cast<int32_t>(capacity_hi[b]), 0};
    }
    if (!judge(run, best, met, problem)) return false;
    bool mixed[REPLAY_BUCKETS] = {};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        if (met[b]) suggestion.bucket[b].best = best[b];
        mixed[b] = met[b] && request.facts[b].mixed_sizes;
    }
    if (!every_setting(run, mixed, problem)) return false;
    return other_pairs(run, met, problem);
}

}  // namespace

bool replay_suggest(const suggest_request& request, const settings_refusals& refusals,
                    const settings_phase_search& phase_search, replay_suggestion* suggestion, std::string* problem) {
    *suggestion = replay_suggestion{};
    suggest_run run{&request, &refusals, suggestion, request.phases};
    for (int round = 0;; ++round) {
        if (!search_round(run, problem)) return false;
        suggestion->phases = run.phases;
        if (!request.verify_phases) return true;
        // The answers at the phase that refuses them the most.
        replay_settings settings = request.current;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            const bucket_suggestion& bucket = suggestion->bucket[b];
            if (bucket.met) settings.bucket[b] = pair_setting(bucket.best.refill, bucket.best.capacity);
        }
        phase_choice choice;
        if (!phase_search(settings, &choice, problem)) return false;
        suggestion->replays += static_cast<int64_t>(choice.tried.size());
        bool added = false;
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            const bucket_suggestion& bucket = suggestion->bucket[b];
            if (!bucket.met) continue;
            const phase_tried* worst = nullptr;
            for (const phase_tried& tried : choice.tried) {
                if (!worst || tried.refused[b] > worst->refused[b]) worst = &tried;
            }
            if (!worst || worst->refused[b] <= bucket.allowed) continue;
            if (std::find(run.phases.begin(), run.phases.end(), worst->phase_ms) != run.phases.end()) continue;
            if (round + 1 >= MAX_ROUNDS) {
                suggestion->phases_settled = false;
                suggestion->unsettled_phase = worst->phase_ms;
                continue;
            }
            run.phases.push_back(worst->phase_ms);
            added = true;
        }
        if (!added) return true;
    }
}

bool share_from_text(const std::string& text, int64_t* share_e9) {
    std::string number = text;
    const bool percent = !number.empty() && number.back() == '%';
    if (percent) number.pop_back();
    if (number.empty() || number[0] == '-') return false;
    int64_t value = 0;
    if (seconds_to_ns(number, &value) != time_reading::ok) return false;
    if (percent) value /= 100;
    if (value < 0 || value > NS_PER_S) return false;
    *share_e9 = value;
    return true;
}

int64_t allowed_refusals(int64_t asked, int64_t share_e9) {
    __extension__ const __int128 allowed = static_cast<__int128>(asked) * share_e9 / NS_PER_S;
    return static_cast<int64_t>(allowed);
}
