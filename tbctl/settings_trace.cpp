#include "settings_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>

#include "agent_root.h"
#include "bucket_config.h"
#include "bucket_table.h"
#include "libzembase.h"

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

std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The services' handle is the parsed document itself, as the base library's.
ini_file* handle_of(ini_text* text) { return reinterpret_cast<ini_file*>(text); }

std::vector<settings_bucket> buckets_of(const token_bucket_settings& settings) {
    std::vector<settings_bucket> buckets;
    for (const token_bucket_setting& bucket : settings.bucket) {
        buckets.push_back({bucket.max_token, bucket.token_per_second});
    }
    return buckets;
}

settings_trace run_stage(run& stage) {
    current = &stage;
    stage.trace.result = token_bucket_load_config();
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
    ini_text* document = nullptr;
    trace.load_error =
        ini_text_load(file_given ? stage.source->file : std::string(path), &document, &trace.load_refusal);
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

extern "C" int error_output(int level, const char*, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    current->trace.log.push_back({level, formatted(format, args)});
    va_end(args);
    return 0;
}

void token_bucket_apply_settings(const token_bucket_settings& settings) {
    current->trace.applied = buckets_of(settings);
}
