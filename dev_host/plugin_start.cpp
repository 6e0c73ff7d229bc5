#include "plugin_start.h"

#include <string_view>
#include <thread>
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

bool registered_by(const std::string& registry_path, int64_t pid) {
    std::vector<liveness_record> records;
    std::string error;
    if (!liveness_read(registry_path, &records, &error)) return false;
    for (const liveness_record& record : records) {
        if (record.name == PLUGIN_LIVENESS_NAME && record.pid == pid) return true;
    }
    return false;
}

}  // namespace

void plugin_start_begin(plugin_start_watch* watch, const std::string& registry_path,
                        const std::string& log_path, int64_t pid) {
    watch->registry_path = registry_path;
    watch->pid = pid;
    log_tail_start(&watch->log, log_path);
}

plugin_start_state plugin_start_check(plugin_start_watch* watch, std::string* reason) {
    std::vector<std::string> lines;
    // A log not there yet, or not readable for a moment, tells nothing yet.
    log_tail_read(&watch->log, &lines);
    for (const std::string& line : lines) {
        log_record record;
        if (log_record_parse(line, &record) && ends_the_worker(record)) {
            *reason = record.message;
            return plugin_start_state::failed;
        }
    }
    return registered_by(watch->registry_path, watch->pid) ? plugin_start_state::started
                                                           : plugin_start_state::starting;
}

bool plugin_start_wait(plugin_start_watch* watch, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll, const std::atomic<bool>& stop, std::string* reason) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!stop.load()) {
        switch (plugin_start_check(watch, reason)) {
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
