// What one tbctl command prints and the exit status it ends with: the text
// for people, or one JSON line for scripts (--json).
#ifndef TBCTL_COMMAND_OUTPUT_H
#define TBCTL_COMMAND_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>

// Exit statuses, each meaning the same in every command (the help's footer
// tells them):
// the command did what was asked, and the answer is yes;
constexpr int EXIT_OK = 0;
// the answer is no: a reply code other than 0, a module that is not alive,
// settings that give way to the built-in ones or a warning under --strict,
// a bucket that no setting serves;
constexpr int EXIT_NEGATIVE = 1;
// the command line was wrong, or a file it names cannot be read as one;
constexpr int EXIT_USAGE = 2;
// no usable answer could be had: no agent, a server of another user, a
// refusal, an answer tbctl cannot read, the time ran out, a file of tbctl's
// own that cannot be written.
constexpr int EXIT_NO_ANSWER = 3;

struct command_output {
    int status = EXIT_OK;
    std::string out;  // for stdout
    std::string err;  // for stderr: one line that says what happened and what to do
};

// Writes the output, stdout first, and gives its status.
int command_output_print(const command_output& output);

// Prints "tbctl: <message> (see tbctl --help)" on stderr and gives EXIT_USAGE.
int usage_error(const std::string& message);

// tbctl's JSON: one object per line, each opening with the format's version,
// plain ASCII whatever the agent's texts hold. The fields of every command
// are listed in JSON.md; a field keeps its name and meaning across commands.
// Keys in the order a person reads them.
using json = nlohmann::ordered_json;

// Raised when a field changes its name, type or meaning; new fields may come
// without it.
constexpr int JSON_FORMAT_VERSION = 1;

// {"version": JSON_FORMAT_VERSION}, for the command to add its fields to.
json json_object();

// The object's text and a line end. The agent's bytes that are not UTF-8
// become U+FFFD, and everything past ASCII is escaped, since the library
// escapes the C0 controls but would pass DEL and the C1 controls to a
// terminal as they came.
std::string json_line(const json& value);

#endif
