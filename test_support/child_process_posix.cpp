#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "child_process.h"
#include "child_stream.h"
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

int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Waits for the end of the child `pid` and collects it: its exit status,
// -1 when it was ended by a signal or could not be waited for.
int wait_for_exit(pid_t pid) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_status_of(wait_status);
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
    wait_for_exit(static_cast<pid_t>(held->system_handle));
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
// program this process starts; its path in *path.
int stream_file(std::string* path) {
    std::string name = (temporary_folder() / "child_stream-XXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    *path = name;
    return fd;
}

// Starts `program` with these descriptors as its standard streams, in
// `folder` (this process's own when empty); its pid, or -1 when it could not
// be started.
pid_t spawn_with_streams(const std::string& program, const std::vector<std::string>& args, int in_fd, int out_fd,
                         int err_fd, const std::string& folder = {}) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (!folder.empty() && posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    std::vector<std::string> words;
    std::vector<char*> argv = argv_of(program, args, &words);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned ? pid : -1;
}

}  // namespace

int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err, const child_setup& setup) {
    std::string out_path;
    std::string err_path;
    const int out_fd = stream_file(&out_path);
    const int err_fd = stream_file(&err_path);
    const int in_fd = open(setup.input.empty() ? "/dev/null" : setup.input.c_str(), O_RDONLY | O_CLOEXEC);
    int status = -1;
    if (out_fd >= 0 && err_fd >= 0 && in_fd >= 0) {
        const pid_t pid = spawn_with_streams(program, args, in_fd, out_fd, err_fd, setup.folder);
        if (pid > 0) status = wait_for_exit(pid);
    }
    for (const int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) close(fd);
    }
    *out = out_fd >= 0 ? read_child_stream(out_path) : std::string();
    *err = err_fd >= 0 ? read_child_stream(err_path) : std::string();
    return status;
}

int run_child_reading_lines(const std::string& program, const std::vector<std::string>& args, size_t lines,
                            std::string* out, std::string* err) {
    out->clear();
    err->clear();
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0) return -1;
    std::string err_path;
    const int err_fd = stream_file(&err_path);
    const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = err_fd >= 0 && in_fd >= 0 ? spawn_with_streams(program, args, in_fd, output[1], err_fd) : -1;
    for (const int fd : {in_fd, output[1], err_fd}) {
        if (fd >= 0) close(fd);
    }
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
    const int status = pid > 0 ? wait_for_exit(pid) : -1;
    if (err_fd >= 0) *err = read_child_stream(err_path);
    return status;
}

running_child::running_child(const std::string& program, const std::vector<std::string>& args) {
    const int out_fd = stream_file(&out_path_);
    const int err_fd = stream_file(&err_path_);
    int input[2] = {-1, -1};
    if (out_fd >= 0 && err_fd >= 0 && pipe2(input, O_CLOEXEC) == 0) {
        const pid_t pid = spawn_with_streams(program, args, input[0], out_fd, err_fd);
        close(input[0]);
        if (pid > 0) {
            id_ = pid;
            process_ = pid;
            input_ = input[1];
        } else {
            close(input[1]);
        }
    }
    for (const int fd : {out_fd, err_fd}) {
        if (fd >= 0) close(fd);
    }
}

void running_child::close_input() {
    if (input_ < 0) return;
    close(static_cast<int>(input_));
    input_ = -1;
}

int running_child::wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (started() && !ended_) {
        int wait_status = 0;
        const pid_t got = waitpid(static_cast<pid_t>(process_), &wait_status, WNOHANG);
        if (got == static_cast<pid_t>(process_)) {
            ended_ = true;
            status_ = exit_status_of(wait_status);
        } else if (got < 0 && errno != EINTR) {
            ended_ = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            end_by_force();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    collect_output();
    return status_;
}

void running_child::end_by_force() {
    kill(static_cast<pid_t>(process_), SIGKILL);
    wait_for_exit(static_cast<pid_t>(process_));
    ended_ = true;
    status_ = -1;
}

