#include "plugin_start.h"

#include <string_view>
#include <vector>

#include "liveness_file.h"
#include "plugin_texts.h"

namespace {

constexpr int FAILURE_LEVEL = 0;
// The level-0 records of the stages whose failure ends the worker. Others
// of that level (a settings file that does not read, a heartbeat not
// re-armed) leave the start-up going.
constexpr std::string_view ENDING_RECORDS[] = {
    "init_ipc_handle failed, error: ",
    "token_bucket mutex init failed",
    "load keepalive resource failed, error: ",
    "reg modulefailed, error: ",
};

bool ends_the_worker(const log_record& record) {
    if (record.level != FAILURE_LEVEL) return false;
    for (const std::string_view start : ENDING_RECORDS) {
        if (std::string_view(record.message).substr(0, start.size()) == start) return true;
    }
    return false;
}

bool registered_by(const std::string& registry_path, int64_t pid, int64_t started) {
    std::vector<liveness_record> records;
    std::string error;
    if (!liveness_read(registry_path, &records, &error)) return false;
    for (const liveness_record& record : records) {
        if (record.name == PLUGIN_LIVENESS_NAME && record.pid == pid && record.started == started) return true;
    }
    return false;
}

}  // namespace

void plugin_start_begin(plugin_start_watch* watch, const std::string& registry_path,
                        const std::string& log_path, int64_t pid, int64_t started) {
    watch->registry_path = registry_path;
    watch->pid = pid;
    watch->started = started;
    log_tail_start(&watch->log, log_path);
}

plugin_start_state plugin_start_check(plugin_start_watch* watch, const plugin_worker_query& worker,
                                      std::string* reason) {
    std::vector<std::string> lines;
    // A log not there yet, or not readable for a moment, tells nothing yet.
    log_tail_read(&watch->log, &lines);
    // Asked only now: a record of the worker's read above was written after
    // the worker began, and so after the answer names its thread.
    const plugin_worker own = worker();
    for (const std::string& line : lines) {
        log_record record;
        if (own.known && log_record_parse(line, &record) && record.thread == own.thread && ends_the_worker(record)) {
            *reason = record.message;
            return plugin_start_state::failed;
        }
    }
    if (own.ended) {
        // Its record would have been read by now: the log did not take it.
        *reason = "its worker ended (result " + std::to_string(own.result) + ") and left no record of why in " +
                  watch->log.path;
        if (!watch->log.problem.empty()) *reason += " (" + watch->log.problem + ")";
        return plugin_start_state::failed;
    }
    return registered_by(watch->registry_path, watch->pid, watch->started) ? plugin_start_state::started
                                                                           : plugin_start_state::starting;
}

void plugin_start_end(plugin_start_watch* watch) { log_tail_end(&watch->log); }
