#include "terminal_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// False once the terminal's other end has closed.
bool read_some(terminal_session* session, int timeout_ms) {
    pollfd ready{session->master, POLLIN, 0};
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(session->master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    // Linux tells of a terminal whose last other end has closed with EIO.
    if (got <= 0) return false;
    session->seen.append(buffer, static_cast<size_t>(got));
    return true;
}

}  // namespace

bool terminal_start(terminal_session* session, const std::string& program, const std::vector<std::string>& args,
                    int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    session->pid = forkpty(&session->master, nullptr, nullptr, &size);
    if (session->pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return session->pid > 0;
}

bool terminal_read_until(terminal_session* session, const std::function<bool(const std::string&)>& enough,
                         std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!enough(session->seen)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(session, static_cast<int>(left.count()))) return enough(session->seen);
    }
    return true;
}

void terminal_resize(terminal_session* session, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(session->master, TIOCSWINSZ, &size);
}

void terminal_type(terminal_session* session, const std::string& keys) {
    if (write(session->master, keys.data(), keys.size()) < 0) return;
}

int terminal_wait(terminal_session* session, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(session->pid, &status, WNOHANG);
        if (ended == session->pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(session->pid, SIGKILL);
            waitpid(session->pid, &status, 0);
            close(session->master);
            return -1;
        }
        read_some(session, 50);
    }
    while (read_some(session, 0) && session->seen.size() < (1U << 24)) {
        pollfd ready{session->master, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) break;
    }
    close(session->master);
    session->ended = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
