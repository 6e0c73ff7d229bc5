#include "replay_phase.h"

#include <algorithm>

namespace {

struct search {
    const phase_refusals* refusals;
    phase_choice* choice;
    int best = -1;
    int64_t best_refused = -1;
};

int64_t total(const phase_tried& tried) {
    int64_t sum = 0;
    for (int64_t refused : tried.refused) sum += refused;
    return sum;
}

bool try_phase(search& s, int phase_ms, std::string* problem) {
    phase_ms = ((phase_ms % 1000) + 1000) % 1000;
    for (const phase_tried& tried : s.choice->tried) {
        if (tried.phase_ms == phase_ms) return true;
    }
    phase_tried tried;
    tried.phase_ms = phase_ms;
    if (!(*s.refusals)(phase_ms, tried.refused, problem)) return false;
    s.choice->tried.push_back(tried);
    const int64_t refused = total(tried);
    if (refused > s.best_refused || (refused == s.best_refused && phase_ms < s.best)) {
        s.best = phase_ms;
        s.best_refused = refused;
    }
    return true;
}

// Every `step` ms from `center` - `reach` to `center` + `reach`.
bool try_around(search& s, int center, int reach, int step, std::string* problem) {
    for (int offset = -reach; offset <= reach; offset += step) {
        if (!try_phase(s, center + offset, problem)) return false;
    }
    return true;
}

}  // namespace

bool replay_worst_phase(int64_t takes, const phase_refusals& refusals, phase_choice* choice, std::string* problem) {
    *choice = phase_choice{};
    search s{&refusals, choice};
    if (takes <= PHASE_EVERY_MS_TAKES) {
        choice->every_ms = true;
        for (int phase = 0; phase < 1000; ++phase) {
            if (!try_phase(s, phase, problem)) return false;
        }
    } else {
        for (int phase = 0; phase < 1000; phase += 100) {
            if (!try_phase(s, phase, problem)) return false;
        }
        if (!try_around(s, s.best, 50, 10, problem)) return false;
        if (!try_around(s, s.best, 5, 1, problem)) return false;
    }
    choice->phase_ms = s.best;
    return true;
}

std::string phase_choice_text(const phase_choice& choice) {
    std::string text = std::to_string(choice.phase_ms) + " ms past each second";
    if (choice.given) return text + " (given)";
    text += ", the phase that refuses the most of the " + std::to_string(choice.tried.size()) + " tried (";
    text += choice.every_ms ? "every millisecond" : "every 100 ms, then every 10 ms and every 1 ms around the worst";
    return text + "); --phase MS fixes it";
}
