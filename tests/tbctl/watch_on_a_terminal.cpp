// Runs a program (tbctl watch) on a pseudo-terminal of its own, as a person
// at a terminal would: once it has drawn FRAMES frames, types Ctrl-C, and
// reads what it draws until it ends. Prints everything the program wrote to
// the terminal on stdout and ends with the program's own exit status; 124
// when it did not draw or end in time, 125 when the terminal could not be
// had, 126 when the program ended by a signal.
//
//   watch_on_a_terminal FRAMES PROGRAM [ARG...]
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every frame of the watch ends with ANSI "erase below".
constexpr const char* FRAME_END = "\x1b[J";
// Generous: a loaded machine; the program answers within a second or so.
constexpr auto DEADLINE = std::chrono::seconds(120);

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FRAMES PROGRAM [ARG...]\n", argv[0]);
        return 125;
    }
    const size_t frames = std::strtoul(argv[1], nullptr, 10);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        std::fprintf(stderr, "watch_on_a_terminal: forkpty: %s\n", std::strerror(errno));
        return 125;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "watch_on_a_terminal: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    std::string seen;
    bool interrupted = false;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready{master, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Linux tells of a terminal whose last other end has closed with EIO.
        if (got <= 0) break;
        seen.append(buffer, static_cast<size_t>(got));
        if (!interrupted && count_of(seen, FRAME_END) >= frames) {
            // The line discipline makes it SIGINT for the program.
            if (write(master, "\x03", 1) != 1) {
                std::fprintf(stderr, "watch_on_a_terminal: cannot type Ctrl-C: %s\n", std::strerror(errno));
                break;
            }
            interrupted = true;
        }
    }
    if (timed_out) {
        std::fprintf(stderr, "watch_on_a_terminal: %s after %lld s (%s)\n", argv[2],
                     static_cast<long long>(DEADLINE.count()),
                     interrupted ? "did not end on Ctrl-C" : "did not draw its frames");
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(master);
    std::fwrite(seen.data(), 1, seen.size(), stdout);
    if (timed_out) return 124;
    if (!interrupted) {
        std::fprintf(stderr, "watch_on_a_terminal: %s ended before drawing %zu frames\n", argv[2], frames);
        return 124;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "watch_on_a_terminal: %s ended by signal %d\n", argv[2], WTERMSIG(status));
        return 126;
    }
    return WEXITSTATUS(status);
}
