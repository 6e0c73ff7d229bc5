#include "plugin_start.h"

#include <string_view>
#include <thread>
#include <vector>

#include "agent_liveness_file.h"
#include "agent_log_record.h"
#include "cl_ev_threads.h"
#include "os_process.h"
#include "plugin_texts.h"

namespace {

bool ends_the_worker(const log_record& record) {
    if (record.level != PLUGIN_LOG_LEVEL_FAILURE) return false;
    for (const char* layout : PLUGIN_LOG_WORKER_ENDING) {
        const std::string_view start = plugin_text_before_number(layout);
        if (std::string_view(record.message).substr(0, start.size()) == start) return true;
    }
    return false;
}

// The plug-in's worker: the first thread this process had the event
// library make.
plugin_worker worker_of_this_process() {
    plugin_worker worker;
    uint64_t thread = 0;
    int ended = 0;
    uint32_t result = 0;
    if (cl_ev_isolated_thread_state(0, &thread, &ended, &result) == 0) return worker;
    worker.known = true;
    worker.thread = std::to_string(thread);
    worker.ended = ended != 0;
    worker.result = result;
    return worker;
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

void plugin_start_begin_here(plugin_start_watch* watch, const std::string& registry_path,
                             const std::string& log_path) {
    int64_t started = LIVENESS_NO_START_TIME;
    process_start_time(own_process_id(), &started);
    plugin_start_begin(watch, registry_path, log_path, own_process_id(), started);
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

bool plugin_start_wait(plugin_start_watch* watch, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll, const std::atomic<bool>& stop, std::string* reason) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!stop.load()) {
        switch (plugin_start_check(watch, worker_of_this_process, reason)) {
        case plugin_start_state::started: return true;
        case plugin_start_state::failed:
            *reason = "the plug-in did not start: " + *reason + " (see " + watch->log.path + ")";
            return false;
        case plugin_start_state::starting: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *reason = "the plug-in did not start within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                      " s: this process never registered it in " + watch->registry_path + ", and " +
                      watch->log.path + " tells of no failure";
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

void plugin_start_end(plugin_start_watch* watch) { log_tail_end(&watch->log); }
