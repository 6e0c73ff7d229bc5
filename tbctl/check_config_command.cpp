#include "check_config_command.h"

#include <cstdint>
#include <memory>
#include <string>

#include "agent_location.h"
#include "command_output.h"
#include "command_options.h"
#include "command_table.h"
#include "plugin_texts.h"
#include "text_printable.h"
#include "system_display.h"

namespace {

const char* setting_name(const key_judgement& key) { return key.capacity ? "capacity" : "refill"; }

// A record's text without the line end the plug-in gives some of them.
std::string record_text(const settings_record& record) {
    std::string text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string number_text(int32_t value) {
    std::string text = std::to_string(value);
    if (value == INT32_MAX || value == INT32_MIN) text += " (the 32-bit limit)";
    return text;
}

std::string key_line(const key_judgement& key) {
    const std::string setting = std::string(setting_name(key)) + " of bucket " + std::to_string(key.bucket);
    std::string line = "[" + printable_text(key.section) + "] " + key.key;
    if (!key.found) {
        line += " (" + setting + "): not in the file";
    } else {
        line += " = \"" + printable_text(key.text) + "\" -> " + setting + ": " + number_text(key.value);
        if (!key.valid) line += ", below the minimum of " + std::to_string(PLUGIN_SETTING_MINIMUM);
    }
    if (!key.read) line += " (not read: the plug-in stops at the first key or bucket it refuses)";
    return line + "\n";
}

std::string warning_place(const settings_judgement& judgement, const settings_warning& warning) {
    std::string place = printable_path(judgement.path);
    if (warning.line > 0) place += ":" + std::to_string(warning.line);
    return place;
}

std::string text_report(const settings_judgement& judgement, bool strict) {
    std::string out = "settings file: " + printable_path(judgement.path) + "\n";
    for (const key_judgement& key : judgement.keys) out += key_line(key);
    out += judgement.file_used ? "the plug-in will use the file's settings\n"
                               : "the plug-in will use the built-in settings: " + judgement.reason + "\n";
    if (!judgement.log.empty()) {
        out += "the module's log will show:";
        for (size_t i = 0; i < judgement.log.size(); ++i) {
            out += (i == 0 ? " \"" : ", \"") + printable_text(record_text(judgement.log[i])) + "\"";
        }
        out += "\n";
    }
    for (size_t type = 0; type < judgement.buckets.size(); ++type) {
        const settings_bucket& bucket = judgement.buckets[type];
        out += "bucket " + std::to_string(type) + ": capacity " + std::to_string(bucket.capacity) + ", refill " +
               std::to_string(bucket.refill) + (judgement.file_used ? " (from the file)\n" : " (built-in)\n");
    }
    const size_t count = judgement.warnings.size();
    if (count > 0) {
        out += std::to_string(count) + (count == 1 ? " warning" : " warnings") + " of what the plug-in takes otherwise "
               "than written" + (strict ? " (--strict: exit status 1):\n" : ":\n");
        for (const settings_warning& warning : judgement.warnings) {
            out += "  " + warning_place(judgement, warning) + ": " + warning.message + "\n";
        }
    }
    return out;
}

json key_json(const key_judgement& key) {
    json value = json::object();
    value["key"] = key.key;
    value["bucket"] = key.bucket;
    value["setting"] = setting_name(key);
    value["found"] = key.found;
    if (key.found) {
        value["text"] = key.text;
        value["value"] = key.value;
        value["valid"] = key.valid;
    }
    value["read"] = key.read;
    return value;
}

std::string json_report(const settings_judgement& judgement) {
    json value = json_object();
    value["file"] = shown_path(judgement.path);
    value["settings"] = judgement.file_used ? "file" : "defaults";
    if (!judgement.file_used) value["reason"] = judgement.reason;
    value["keys"] = json::array();
    for (const key_judgement& key : judgement.keys) value["keys"].push_back(key_json(key));
    value["buckets"] = json::array();
    for (size_t type = 0; type < judgement.buckets.size(); ++type) {
        json bucket = json::object();
        bucket["bucket"] = type;
        bucket["capacity"] = judgement.buckets[type].capacity;
        bucket["refill"] = judgement.buckets[type].refill;
        value["buckets"].push_back(bucket);
    }
    value["log"] = json::array();
    for (const settings_record& record : judgement.log) {
        json entry = json::object();
        entry["level"] = record.level;
        entry["message"] = record_text(record);
        value["log"].push_back(entry);
    }
    value["warnings"] = json::array();
    for (const settings_warning& warning : judgement.warnings) {
        json entry = json::object();
        entry["line"] = warning.line;
        entry["kind"] = warning.kind;
        entry["message"] = warning.message;
        value["warnings"].push_back(entry);
    }
    return json_line(value);
}

struct check_config_options {
    std::string settings_file;
    bool strict = false;
};

command_run define(CLI::App& command) {
    set_footer(command,
        "The plug-in's own settings stage reads the file, and its reading is the verdict. The warnings, each with "
        "the file and line, tell what it will take otherwise than the writer may have meant: a value with text "
        "after its number (100k reads as 100), a key given twice, a key or section it never reads (with the "
        "nearest it does), keys outside any section, lines it skips, a file in UTF-16. They change the exit "
        "status only with --strict.\nExit status 0 when the plug-in will use the file's settings, 1 when its "
        "built-in ones or, with --strict, when there is a warning; 3 never: the file is read, not the agent.");
    auto given = std::make_shared<check_config_options>();
    add_argument(command, {"file", "FILE", "The settings file to check in place of the agent's"}, &given->settings_file);
    add_flag(command, "--strict", "Exit 1 on any warning too, as a deploy script would want", &given->strict);
    return [given](const command_call& call) {
        const settings_judgement judgement = settings_check({agent_of_process(call.options).root, given->settings_file});
        return command_output_print(report_settings(judgement, call.options.json, given->strict));
    };
}

}  // namespace

const tbctl_command CHECK_CONFIG_COMMAND{
    .name = "check-config",
    .summary = "Tells key by key what the plug-in will make of a settings file (by default the agent's "
               "@/../config/cap_log_conf.ini) when it starts, and warns of what the file hides: exit 0 when it will "
               "use the file's settings, 1 when its built-in ones",
    .define = define,
    .global_options = {"--json", "--root"},
    .examples = {{"tbctl check-config", "the agent's own settings file, key by key, and what it hides"},
                 {"tbctl check-config --strict staged.ini", "in a deploy script: exit 1 on any warning too"}},
    .argument_files = true,
};

command_output report_settings(const settings_judgement& judgement, bool json, bool strict) {
    command_output output;
    const bool warned = strict && !judgement.warnings.empty();
    output.status = judgement.file_used && !warned ? EXIT_OK : EXIT_NEGATIVE;
    output.out = json ? json_report(judgement) : text_report(judgement, strict);
    return output;
}
