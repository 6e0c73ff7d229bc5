#include "liveness_check.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "command_output.h"
#include "agent_liveness_file.h"
#include "agent_path.h"
#include "os_clock.h"
#include "text_name.h"
#include "agent_liveness_judgement.h"

namespace {

// Whole seconds print without a fraction, anything else with one decimal: 2000 gives "2 s", 1500
// gives "1.5 s".
std::string seconds(int64_t ms) {
    char text[32];
    if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
    else std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

const char* state_name(liveness_state state) {
    switch (state) {
    case liveness_state::alive: return "alive";
    case liveness_state::silent: return "silent";
    case liveness_state::gone: return "gone";
    case liveness_state::unknown: return "unknown";
    case liveness_state::bad_time: break;
    }
    return "bad_time";
}

}  // namespace

std::string module_liveness_line(const module_liveness& m) {
    // Whole seconds are what a person needs of a beat's age; a beat stamped
    // within the clock's allowance ahead of now is a beat of now.
    const std::string ago = seconds(m.silent_ms > 0 ? m.silent_ms / 1000 * 1000 : 0);
    // The budget is not cut to whole seconds as the age is: 1500 ms shows as "1.5 s" here, but as
    // "1 s" for an age.
    const std::string budget = seconds(m.budget_ms);
    const std::string pid = std::to_string(m.pid);
    switch (m.state) {
    case liveness_state::alive:
        return m.name + ": alive, last beat " + ago + " ago (budget " + budget + ", pid " + pid + ")\n";
    case liveness_state::silent:
        return m.name + ": silent for " + ago + ", past its budget of " + budget + " (pid " + pid + ")\n";
    case liveness_state::gone:
        return m.name + ": gone, its process " + pid + " has ended (last beat " + ago + " ago, budget " + budget + ")\n";
    case liveness_state::unknown:
        return m.name + ": unknown, cannot tell whether its process " + pid + " runs (last beat " + ago +
               " ago, budget " + budget + ")\n";
    case liveness_state::bad_time: break;
    }
    // silent_ms is below 0 for this state, so it is negated before it is cut: -7500 gives "7 s".
    return m.name + ": bad record, its last beat is stamped " + seconds(-m.silent_ms / 1000 * 1000) +
           " in the future (pid " + pid + ")\n";
}

json module_liveness_json(const module_liveness& m) {
    // Unlike the text line, silent_ms goes out uncut and keeps its sign, so a script can see a
    // stamp ahead of now.
    return json{{"name", m.name},
                {"alive", m.state == liveness_state::alive},
                {"state", state_name(m.state)},
                {"silent_ms", m.silent_ms},
                {"budget_ms", m.budget_ms},
                {"pid", m.pid}};
}

liveness_outcome liveness_check(const std::string& agent_root, int64_t now_ms, process_query ask) {
    liveness_outcome outcome;
    std::error_code error;
    outcome.root = agent_root;
    outcome.root_exists = std::filesystem::is_directory(agent_root, error);
    outcome.path = liveness_registry_path_for_root(agent_root);
    // A link or another thing in the file's place is there, and the reader
    // says what is wrong with it.
    outcome.found = std::filesystem::symlink_status(outcome.path, error).type() != std::filesystem::file_type::not_found;
    std::vector<liveness_record> records;
    outcome.readable = liveness_read(outcome.path, &records, &outcome.error);
    const int64_t scale = liveness_time_scale();
    for (const liveness_record& record : records) {
        const liveness_verdict verdict = liveness_judge(record, now_ms, scale, ask(record.pid, record.started));
        module_liveness m;
        m.name = record.name;
        m.budget_ms = verdict.budget_ms;
        m.silent_ms = verdict.silent_ms;
        m.pid = record.pid;
        m.started = record.started;
        m.state = verdict.state;
        outcome.modules.push_back(m);
    }
    return outcome;
}

int64_t liveness_check_now_ms() { return wall_clock_ms(); }
