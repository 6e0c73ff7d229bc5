// tbctl replay on the command line: its options, added to tbctl's CLI11
// app as a subcommand, and its run (replay_session.h).
#ifndef TBCTL_REPLAY_COMMAND_H
#define TBCTL_REPLAY_COMMAND_H

#include <memory>
#include <string>

namespace CLI {
class App;
}

struct replay_request;

struct replay_command {
    CLI::App* app = nullptr;
    std::shared_ptr<replay_request> request;
    std::shared_ptr<std::string> max_refused;
};

// Adds "replay" to `app`.
replay_command replay_command_add(CLI::App& app);

// Runs it as parsed: the settings file is the agent's under `root_option`
// (tbctl's --root, else as the other commands find the agent) unless one
// is named; `json` is tbctl's --json. The exit status.
int replay_command_run(const replay_command& command, const std::string& root_option, bool json);

#endif
