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

// A new file for a child's stream, open for writing and closed in any other
// child this process starts; its path in *path.
int stream_file(std::string* path) {
    std::string name = (temporary_folder() / "child_stream-XXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    *path = name;
    return fd;
}

std::string read_and_remove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    return text;
}

int exit_status_of(pid_t pid) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Spawns `program` with its standard streams as `actions` leaves them and
// those of `setup`; the pid, or -1.
pid_t spawn_with(const std::string& program, const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
                 const child_setup& setup) {
    if (!setup.folder.empty() && posix_spawn_file_actions_addchdir_np(actions, setup.folder.c_str()) != 0) return -1;
    std::vector<std::string> words;
    std::vector<char*> argv = argv_of(program, args, &words);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err, const child_setup& setup) {
    std::string out_path;
    std::string err_path;
    const int out_fd = stream_file(&out_path);
    const int err_fd = stream_file(&err_path);
    int status = -1;
    posix_spawn_file_actions_t actions;
    if (out_fd >= 0 && err_fd >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        const char* input = setup.input.empty() ? "/dev/null" : setup.input.c_str();
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        const pid_t pid = spawn_with(program, args, &actions, setup);
        if (pid > 0) status = exit_status_of(pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    *out = out_fd >= 0 ? read_and_remove(out_path) : std::string();
    *err = err_fd >= 0 ? read_and_remove(err_path) : std::string();
    return status;
}

int run_child_reading_lines(const std::string& program, const std::vector<std::string>& args, size_t lines,
                            std::string* out, std::string* err) {
    out->clear();
    err->clear();
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return -1;
    std::string err_path;
    const int err_fd = stream_file(&err_path);
    posix_spawn_file_actions_t actions;
    pid_t pid = -1;
    if (err_fd >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        pid = spawn_with(program, args, &actions, {});
        posix_spawn_file_actions_destroy(&actions);
    }
    close(output[1]);
    if (err_fd >= 0) close(err_fd);
    size_t seen = 0;
    while (pid > 0 && seen < lines) {
        char buffer[4096];
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && seen < lines; ++i) {
            *out += buffer[i];
            if (buffer[i] == '\n') ++seen;
        }
    }
    close(output[0]);
    const int status = pid > 0 ? exit_status_of(pid) : -1;
    if (err_fd >= 0) *err = read_and_remove(err_path);
    return status;
}

bool background_start(const std::string& program, const std::vector<std::string>& args, background_child* child) {
    *child = background_child{};
    int input[2];
    // Both ends closed in every other child: the one this process keeps
    // must be the input's only writer.
    if (pipe2(input, O_CLOEXEC) != 0) return false;
    const int out_fd = stream_file(&child->out_path);
    const int err_fd = stream_file(&child->err_path);
    posix_spawn_file_actions_t actions;
    pid_t pid = -1;
    if (out_fd >= 0 && err_fd >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        pid = spawn_with(program, args, &actions, {});
        posix_spawn_file_actions_destroy(&actions);
    }
    close(input[0]);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (pid <= 0) {
        close(input[1]);
        if (!child->out_path.empty()) unlink(child->out_path.c_str());
        if (!child->err_path.empty()) unlink(child->err_path.c_str());
        *child = background_child{};
        return false;
    }
    child->system_handle = pid;
    child->input = input[1];
    child->started = true;
    return true;
}

int background_finish(background_child* child, std::string* out, std::string* err) {
    out->clear();
    err->clear();
    if (!child->started) return -1;
    close(static_cast<int>(child->input));
    const int status = exit_status_of(static_cast<pid_t>(child->system_handle));
    *out = read_and_remove(child->out_path);
    *err = read_and_remove(child->err_path);
    *child = background_child{};
    return status;
}
