#include "settings_trace.h"

#include <cerrno>
#include <deque>

#include "agent_checked_file.h"
#include "agent_path.h"
#include "agent_root.h"
#include "bucket_config.h"
#include "bucket_table.h"
#include "libzembase.h"
#include "plugin_services.h"

namespace {

// One run of the stage: where its answers come from and what it did.
struct run {
    const settings_source* source = nullptr;    // a file's run
    const settings_answer* answer = nullptr;    // a scripted run
    settings_trace trace;
    std::deque<std::string> answers;  // the scripted texts, which must stay put while the stage reads them
    ini_text* empty = nullptr;        // a scripted run's handle
};

run* current = nullptr;

// The services' handle is the parsed document itself, as the base library's.
ini_file* handle_of(ini_text* text) { return reinterpret_cast<ini_file*>(text); }

std::vector<settings_bucket> buckets_of(const token_bucket_settings& settings) {
    std::vector<settings_bucket> buckets;
    for (const token_bucket_setting& bucket : settings.bucket) {
        buckets.push_back({bucket.max_token, bucket.token_per_second});
    }
    return buckets;
}

// The stage hands the table the file's settings only when it takes them
// all, and never one below 1: a table cleared to zero before the run tells
// whether it did, and what.
settings_trace run_stage(run& stage) {
    current = &stage;
    token_bucket_apply_settings(token_bucket_settings{});
    const plugin_log_sink earlier = plugin_services_log_to(
        [&stage](int level, const std::string& text) { stage.trace.log.push_back({level, text}); });
    stage.trace.result = token_bucket_load_config();
    plugin_services_log_to(earlier);
    const token_bucket_settings applied = token_bucket_current_settings();
    for (const token_bucket_setting& bucket : applied.bucket) {
        if (bucket.max_token != 0 || bucket.token_per_second != 0) stage.trace.applied = buckets_of(applied);
    }
    current = nullptr;
    ini_text_free(stage.empty);
    return std::move(stage.trace);
}

}  // namespace

std::vector<settings_bucket> settings_built_in() { return buckets_of(TOKEN_BUCKET_DEFAULT_SETTINGS); }

settings_trace settings_trace_of_file(const settings_source& source) {
    run stage;
    stage.source = &source;
    return run_stage(stage);
}

settings_trace settings_trace_of_answers(const settings_answer& answer) {
    run stage;
    stage.answer = &answer;
    return run_stage(stage);
}

// ---- the agent's services as the stage calls them

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    settings_trace& trace = current->trace;
    trace.path_template = path_template ? path_template : "";
    trace.path_room = size;
    const std::string root = current->source ? current->source->root : std::string();
    const int result = agent_path_resolve(root, path_template, out, size);
    if (current->source && !current->source->file.empty()) {
        // The file given stands in for the agent's, wherever that lies.
        trace.path = current->source->file;
    } else if (path_template) {
        trace.path = agent_path_of(root, path_template);
        trace.path_fits = result == 0;
    }
    return result;
}

extern "C" ini_file* ini_file_load(const char* path) {
    run& stage = *current;
    if (stage.answer) {
        stage.empty = ini_text_parse("", 0);
        stage.trace.loaded = stage.empty != nullptr;
        return handle_of(stage.empty);
    }
    settings_trace& trace = stage.trace;
    if (!path) {
        trace.load_error = ENOENT;
        return nullptr;
    }
    // What the stage passes is loaded, as the agent would, even the empty
    // text left by a path that had no room; the file given stands in for
    // the agent's.
    const bool file_given = !stage.source->file.empty();
    // As ini_text_load reads it, keeping the bytes for what is said of
    // them beside the stage's verdict.
    ini_text* document = nullptr;
    trace.load_error = ini_text_read(file_given ? stage.source->file : std::string(path), &trace.text,
                                     &trace.load_refusal);
    if (trace.load_error == 0) {
        document = ini_text_parse(trace.text.data(), trace.text.size());
        if (!document) trace.load_error = ENOMEM;
    }
    trace.loaded = document != nullptr;
    trace.document.reset(document);
    return handle_of(document);
}

extern "C" const char* ini_file_get(const ini_file*, const char* section, const char* key) {
    run& stage = *current;
    settings_lookup lookup{section ? section : "", key ? key : "", std::nullopt};
    const char* value = nullptr;
    if (stage.answer) {
        const std::optional<std::string> answer = (*stage.answer)(stage.trace.lookups.size(), lookup.key);
        if (answer) value = stage.answers.emplace_back(*answer).c_str();
    } else {
        value = ini_text_value(stage.trace.document.get(), section, key);
    }
    if (value) lookup.value = value;
    stage.trace.lookups.push_back(std::move(lookup));
    return value;
}

// The document stays with the trace, for the keys the stage never read.
extern "C" void ini_file_free(ini_file*) {}

