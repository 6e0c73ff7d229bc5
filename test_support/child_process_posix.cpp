#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "scratch_root.h"

extern char** environ;

namespace {

// `program` and `args` as an argument vector, pointing into *words.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>* words) {
    *words = {program};
    words->insert(words->end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : *words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

int64_t ended_child_id() {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Ids are handed out in turn, so this one comes back only after all the
    // others have been used.
    return static_cast<int64_t>(child);
}

int run_child_holding(const std::string& program, const std::vector<std::string>& args, held_child* held) {
    *held = held_child{};
    std::vector<std::string> words;
    std::vector<char*> argv = argv_of(program, args, &words);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Waited for but not collected: until it is, the ended child keeps its
    // id, as a zombie.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return -1;
    }
    held->id = pid;
    held->system_handle = pid;
    return info.si_code == CLD_EXITED ? info.si_status : -1;
}

void release_child(held_child* held) {
    if (held->id < 0) return;
    int status = 0;
    while (waitpid(static_cast<pid_t>(held->system_handle), &status, 0) < 0 && errno == EINTR) {
    }
    *held = held_child{};
}

int run_child(const std::string& program, const std::vector<std::string>& args) {
    held_child held;
    const int status = run_child_holding(program, args, &held);
    release_child(&held);
    return status;
}

namespace {

// A new file for a child's stream, open for writing; its path in *path.
int stream_file(std::string* path) {
    std::string name = (temporary_folder() / "child_stream-XXXXXX").string();
    const int fd = mkstemp(name.data());
    *path = name;
    return fd;
}

std::string read_and_remove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    return text;
}

}  // namespace

int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err) {
    std::string out_path;
    std::string err_path;
    const int out_fd = stream_file(&out_path);
    const int err_fd = stream_file(&err_path);
    int status = -1;
    posix_spawn_file_actions_t actions;
    if (out_fd >= 0 && err_fd >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        std::vector<std::string> words;
        std::vector<char*> argv = argv_of(program, args, &words);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int wait_status = 0;
            while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    *out = out_fd >= 0 ? read_and_remove(out_path) : std::string();
    *err = err_fd >= 0 ? read_and_remove(err_path) : std::string();
    return status;
}
