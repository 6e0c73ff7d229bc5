// A second process for the liveness tests, started by them with the same
// agent root:
//   liveness_probe keepalive <out_file>
//       loads the keepalive resource and lets it go again; writes "loaded"
//       or the error text of the failed load to <out_file>. Status 0 when it
//       loaded, 1 when not.
//   liveness_probe register <name> <timeout_s>
//       registers a module and ends without a single update after it.
//       Status 0 when registered, 1 when not.
//   liveness_probe agent <plugin_file> <log_file> <text>
//       plays a second agent: loads the plug-in, starts it, and waits for a
//       log line holding <text>. Status 0 when it came, 1 when not.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "libzembase.h"
#include "plugin_loader.h"

namespace {

constexpr auto DEADLINE = std::chrono::seconds(60);

int probe_keepalive(const char* out_path) {
    const int result = load_keepalive_resource();
    const std::string text = result == 0 ? "loaded" : std::strerror(errno);
    if (result == 0) unload_keepalive_resource();
    std::ofstream(out_path, std::ios::binary) << text;
    return result == 0 ? 0 : 1;
}

bool log_holds(const char* log_path, const char* text) {
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

int probe_agent(const char* plugin_path, const char* log_path, const char* text) {
    std::string error;
    void* library = library_open(plugin_path, &error);
    if (!library) return 2;
    plugin_functions plugin;
    plugin_functions_of(library, &plugin);
    if (!plugin.init || plugin.init() != 0) return 2;
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log_holds(log_path, text)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keepalive" && argc == 3) return probe_keepalive(argv[2]);
    if (mode == "register" && argc == 4) return reg_module(argv[2], std::atoi(argv[3])) == 0 ? 0 : 1;
    if (mode == "agent" && argc == 5) {
        // The plug-in ends the process itself only after its event loop;
        // this agent's worker ends early, so the process ends here.
        const int status = probe_agent(argv[2], argv[3], argv[4]);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return 64;
}
