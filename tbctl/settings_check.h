// tbctl check-config's judgement of a settings file: what the plug-in will
// make of each of its keys, whether it will take the file's settings or its
// built-in ones and why, and what the buckets will then be. Everything here
// is learnt by running the plug-in's own settings stage (settings_trace.h).
#ifndef TBCTL_SETTINGS_CHECK_H
#define TBCTL_SETTINGS_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "settings_trace.h"
#include "settings_warnings.h"

// One key the plug-in reads.
struct key_judgement {
    std::string section;
    std::string key;
    int bucket = -1;        // the bucket type it sets
    bool capacity = false;  // it sets the bucket's capacity; otherwise its refill
    bool found = false;     // the file holds it
    std::string text;       // its value's text, when found
    int32_t value = 0;      // the number the plug-in reads that text as
    bool valid = false;     // the plug-in would take that number
    bool read = false;      // the plug-in looks it up: it stops at the first key or bucket it refuses
};

struct settings_judgement {
    std::string path;        // the file judged
    bool loaded = false;     // the plug-in could load it
    bool file_used = false;  // the buckets take the file's settings; otherwise the built-in ones
    std::string reason;      // why the built-in ones, for a person; empty when the file's are used
    std::vector<key_judgement> keys;      // in the plug-in's order; none when the file cannot be loaded
    std::vector<settings_bucket> buckets;  // what the buckets will have, by type
    std::vector<settings_record> log;      // what the plug-in's settings stage writes to its log
    std::vector<settings_warning> warnings;  // what the file hides from its writer, by line
};

// The plug-in's verdict, and the warnings of a file it could load.
settings_judgement settings_check(const settings_source& source);

#endif
