// The plug-in's own settings stage (token_bucket_load_config, its code built
// a second time into tbctl) run on tbctl's own definitions of the agent
// services it calls. They read the file by the base library's ini rules
// (agent_ini_text.h) and record what the stage asked for, what it was answered,
// what it logged and what it handed the bucket table.
#ifndef TBCTL_SETTINGS_TRACE_H
#define TBCTL_SETTINGS_TRACE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_ini_text.h"

// The file the stage reads: the one its path template names, "@" standing
// for `root`; or, when `file` is not empty, that file in its place.
struct settings_source {
    std::string root;
    std::string file;
};

struct settings_record {
    int level = 0;
    std::string text;  // as formatted
    bool operator==(const settings_record&) const = default;
};

struct settings_lookup {
    std::string section;
    std::string key;
    std::optional<std::string> value;  // nothing: the key was not there
};

// One bucket's settings: the most it holds and what it gains each second.
struct settings_bucket {
    int32_t capacity = 0;
    int32_t refill = 0;
    bool operator==(const settings_bucket&) const = default;
};

struct ini_text_release {
    void operator()(ini_text* ini) const { ini_text_free(ini); }
};

struct settings_trace {
    int result = -1;  // token_bucket_load_config's: 0 when the table took the file's settings
    std::string path_template;
    size_t path_room = 0;    // the bytes the stage's path buffer holds
    std::string path;        // the file read: the resolved template, whole, or the file given
    bool path_fits = true;   // false: the resolved path had no room in the buffer, and the stage got none
    bool loaded = false;
    int load_error = 0;      // why not, as an errno value
    std::string load_refusal;  // and what is wrong with the file or its folder, when it is there
    std::string text;          // the bytes loaded
    std::vector<settings_lookup> lookups;
    std::vector<settings_record> log;  // what it logged, in order
    // What the stage handed the bucket table, by bucket type.
    std::optional<std::vector<settings_bucket>> applied;
    // The file's document, kept after the stage let its handle go.
    std::unique_ptr<ini_text, ini_text_release> document;
};

// The plug-in's built-in settings, by bucket type, which its worker gives
// the table when the stage fails.
std::vector<settings_bucket> settings_built_in();

settings_trace settings_trace_of_file(const settings_source& source);

// The stage on a file that answers each lookup (its index, from 0, and its
// key) with `answer`; nothing stands for a key that is not there.
using settings_answer = std::function<std::optional<std::string>(size_t index, const std::string& key)>;
settings_trace settings_trace_of_answers(const settings_answer& answer);

#endif
