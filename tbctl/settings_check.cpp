#include "settings_check.h"

#include <cerrno>

#include "agent_checked_file.h"
#include "decimal_value.h"
#include "plugin_texts.h"
#include "text_printable.h"

namespace {

// The keys the stage reads, in its order, each with the setting it gives:
// learnt from a run on answers that hold every key it asks for, the n-th
// answered with the number n, which the applied settings then give back.
std::vector<key_judgement> plugin_keys() {
    const settings_trace trace = settings_trace_of_answers(
        [](size_t index, const std::string&) { return std::to_string(index + 1); });
    std::vector<key_judgement> keys;
    for (const settings_lookup& lookup : trace.lookups) {
        key_judgement key;
        key.section = lookup.section;
        key.key = lookup.key;
        keys.push_back(key);
    }
    if (!trace.applied) return keys;
    const std::vector<settings_bucket>& buckets = *trace.applied;
    for (size_t type = 0; type < buckets.size(); ++type) {
        const auto place = [&](int32_t number, bool capacity) {
            if (number < 1 || static_cast<size_t>(number) > keys.size()) return;
            keys[static_cast<size_t>(number) - 1].bucket = static_cast<int>(type);
            keys[static_cast<size_t>(number) - 1].capacity = capacity;
        };
        place(buckets[type].refill, false);
        place(buckets[type].capacity, true);
    }
    return keys;
}

// Whether the plug-in takes `text` for `key`: judged by its own stage on a
// file whose every other key holds the least valid value.
bool plugin_takes(const std::string& key, const std::string& text) {
    const settings_trace trace = settings_trace_of_answers([&](size_t, const std::string& asked) {
        return asked == key ? text : std::to_string(PLUGIN_SETTING_MINIMUM);
    });
    return trace.result == 0;
}

std::string quoted_value(const key_judgement& key) {
    return key.key + " = \"" + printable_text(key.text) + "\"";
}

std::string load_problem(const settings_trace& trace) {
    if (!trace.path_fits) {
        return "its path is " + std::to_string(trace.path.size()) + " bytes long, and the plug-in has room for " +
               std::to_string(trace.path_room - 1);
    }
    if (trace.load_error == ENOENT) return "the file cannot be loaded: there is no such file";
    // The reason names the folder when it is the folder that is refused.
    if (!trace.load_refusal.empty()) return "the file cannot be loaded: " + trace.load_refusal;
    return "the file cannot be loaded: " + checked_file_problem(trace.load_error, INI_TEXT_MAX_BYTES);
}

// Why the stage refused a file it loaded: the key it found missing, or the
// values of the bucket it judged.
std::string refusal(const settings_trace& trace, const std::vector<key_judgement>& keys) {
    const settings_lookup& last = trace.lookups.back();
    if (!last.value) {
        if (!ini_text_has_section(trace.document.get(), last.section.c_str())) {
            return "the file has no [" + printable_text(last.section) + "] section, so " + last.key +
                   " is not found";
        }
        return last.key + " is not in [" + printable_text(last.section) + "]";
    }
    std::string reason;
    for (const key_judgement& key : keys) {
        if (!key.read || key.valid) continue;
        if (!reason.empty()) reason += "; ";
        reason += quoted_value(key) + " reads as " + std::to_string(key.value) + ", below the minimum of " +
                  std::to_string(PLUGIN_SETTING_MINIMUM);
    }
    return reason;
}

}  // namespace

settings_judgement settings_check(const settings_source& source) {
    settings_trace trace = settings_trace_of_file(source);
    settings_judgement judgement;
    judgement.path = trace.path;
    judgement.loaded = trace.loaded;
    judgement.file_used = trace.result == 0 && trace.applied.has_value();
    judgement.log = trace.log;
    judgement.buckets = judgement.file_used ? *trace.applied : settings_built_in();

    if (trace.loaded) {
        judgement.keys = plugin_keys();
        for (key_judgement& key : judgement.keys) {
            const settings_lookup* looked_up = nullptr;
            for (const settings_lookup& lookup : trace.lookups) {
                if (lookup.section == key.section && lookup.key == key.key) looked_up = &lookup;
            }
            key.read = looked_up != nullptr;
            const char* text = looked_up ? (looked_up->value ? looked_up->value->c_str() : nullptr)
                                         : ini_text_value(trace.document.get(), key.section.c_str(), key.key.c_str());
            key.found = text != nullptr;
            if (!key.found) continue;
            key.text = text;
            key.value = decimal_value_32(text);
            key.valid = plugin_takes(key.key, key.text);
        }
    }

    // The warnings read the very bytes the stage loaded.
    const std::string& text = trace.text;
    if (trace.loaded) {
        std::vector<std::string> names;
        for (const key_judgement& key : judgement.keys) names.push_back(key.key);
        const std::string section = judgement.keys.empty() ? std::string() : judgement.keys.front().section;
        judgement.warnings = settings_warnings_of(text, section, names);
    }

    if (judgement.file_used) return judgement;
    if (!trace.loaded) judgement.reason = load_problem(trace);
    else if (!trace.lookups.empty()) judgement.reason = refusal(trace, judgement.keys);
    const std::string utf16 = utf16_order_of(text);
    if (!utf16.empty()) {
        judgement.reason = "the file is UTF-16 (" + utf16 + "), which the plug-in reads as bytes, so " +
                           (trace.lookups.empty() ? std::string("no key") : trace.lookups.back().key) +
                           " is not found";
    }
    if (judgement.reason.empty()) judgement.reason = "the plug-in refuses the file";
    return judgement;
}
