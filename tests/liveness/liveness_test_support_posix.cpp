#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "liveness_test_support.h"

extern char** environ;

int run_child(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int keepalive_held_elsewhere_errno() { return EWOULDBLOCK; }

std::string private_ipc_endpoint() {
    // Short, as socket paths must be.
    return (std::filesystem::temp_directory_path() /
            ("tb-liveness-" + std::to_string(getpid()) + ".sock"))
        .string();
}
