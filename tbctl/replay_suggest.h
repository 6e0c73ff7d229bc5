// The settings that would serve a trace: per bucket the smallest refill,
// and for it the smallest capacity, under which the share of its takes
// refused stays at or below a bound, found by replaying the trace (the
// plug-in's own table decides each time), and a few other pairs that serve.
//
// More tokens refuse fewer takes when a bucket's takes all ask for the same
// count: the search bisects then, one replay a step for both buckets at
// once. Takes of mixed sizes break that order (a bucket that can grant a
// large take may then have too little for the small ones after it), so for
// such a bucket every smaller setting is tried as well where that is
// affordable; where it is not, the answer is the bisection's, and says so.
#ifndef TBCTL_REPLAY_SUGGEST_H
#define TBCTL_REPLAY_SUGGEST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay_phase.h"
#include "replay_run.h"

// The plug-in takes any setting from 1 to this.
constexpr int32_t SETTING_MAX = 2147483647;

// Mixed sizes are searched setting by setting while the settings to try
// stay within this many, and the takes replayed for them within the next.
constexpr int64_t SUGGEST_EVERY_SETTING_MOST = 20000;
constexpr int64_t SUGGEST_EVERY_SETTING_BUDGET = 200000000;

// What one bucket's takes are, from a replay of the trace.
struct suggest_bucket_facts {
    int64_t asked = 0;         // takes of 1 token or more
    int64_t tokens_asked = 0;
    bool mixed_sizes = false;  // not all of them ask for the same count
};

struct suggest_request {
    int64_t share_e9 = 0;  // the share of a bucket's takes that may be refused, in billionths
    replay_start start = replay_start::empty;
    int64_t takes = 0;     // in the trace
    int64_t seconds = 0;   // simulated seconds of one replay
    suggest_bucket_facts facts[REPLAY_BUCKETS];
    replay_settings current;  // the settings replayed, kept for a bucket with nothing to serve
    std::vector<int> phases;  // where the tick falls: a setting serves when it serves at each of them
    bool verify_phases = false;  // check each answer at the phase that refuses it the most, and add that phase
};

// The takes each bucket refuses under `settings` with the tick at `phase_ms`.
using settings_refusals =
    std::function<bool(const replay_settings& settings, int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string* problem)>;
// The phase search (replay_phase.h) under `settings`.
using settings_phase_search = std::function<bool(const replay_settings& settings, phase_choice* choice, std::string* problem)>;

struct setting_pair {
    int32_t refill = 0;
    int32_t capacity = 0;
    int64_t refused = 0;  // at the worst of the phases judged
    bool operator==(const setting_pair&) const = default;
};

enum class suggest_search {
    bisected,        // same-size takes: the order holds
    every_setting,   // mixed sizes: every smaller setting was tried too
    bisected_mixed,  // mixed sizes, too many settings to try each: the bisection's answer
};

struct bucket_suggestion {
    bool has_takes = false;
    int64_t allowed = 0;  // the refusals the share allows
    bool met = false;     // some setting within 1 to SETTING_MAX serves
    int64_t least_refused = 0;  // at the largest settings: what no setting goes below
    setting_pair best;
    std::vector<setting_pair> pairs;  // ones that serve, by refill, the best among them
    suggest_search search = suggest_search::bisected;
};

struct replay_suggestion {
    bucket_suggestion bucket[REPLAY_BUCKETS];
    std::vector<int> phases;  // the phases judged at, in the end
    int64_t replays = 0;
    bool phases_settled = true;  // false: a later phase still refused more than allowed
    int unsettled_phase = 0;
};

bool replay_suggest(const suggest_request& request, const settings_refusals& refusals,
                    const settings_phase_search& phase_search, replay_suggestion* suggestion, std::string* problem);

// "0.01", "1%" or "0" as billionths, from 0 to 1 (1000000000); false when
// it is not such a share.
bool share_from_text(const std::string& text, int64_t* share_e9);

// The refusals `share_e9` allows of `asked` takes.
int64_t allowed_refusals(int64_t asked, int64_t share_e9);

#endif
