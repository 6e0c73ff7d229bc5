// The endpoint on POSIX: a Unix stream socket. Three locks keep other users
// out: the socket's folder has mode 0700, the socket 0600, and each accepted
// peer's uid is read back from the kernel (SO_PEERCRED) and compared.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ipc_address.h"
#include "platform.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t PARENT_MODE = 0755;
constexpr mode_t SOCKET_MODE = 0600;
constexpr int BACKLOG = 64;
constexpr int BUSY_RETRY_MS = 10;
// Where Linux lets a path go through an open folder descriptor.
constexpr const char* FD_FOLDER = "/proc/self/fd";

std::string errno_text() { return std::strerror(errno); }

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The socket address of `path`. sun_path holds 107 bytes and a test's
// scratch folder can be deeper than that: such a path is reached through
// `folder_fd`, an open descriptor of its folder, which must stay open until
// bind or connect has returned.
bool socket_address(const std::string& path, int folder_fd, sockaddr_un* out, std::string* error) {
    *out = sockaddr_un{};
    out->sun_family = AF_UNIX;
    std::string reach = path;
    if (path.size() >= sizeof out->sun_path) {
        if (folder_fd < 0 || access(FD_FOLDER, X_OK) != 0) {
            *error = "the socket path is too long for a Unix socket (" + std::to_string(path.size()) +
                     " bytes, at most " + std::to_string(sizeof out->sun_path - 1) + "): " + path;
            return false;
        }
        reach = std::string(FD_FOLDER) + "/" + std::to_string(folder_fd) + "/" + name_of(path);
        if (reach.size() >= sizeof out->sun_path) {
            *error = "the socket's file name is too long for a Unix socket: " + path;
            return false;
        }
    }
    std::memcpy(out->sun_path, reach.c_str(), reach.size() + 1);
    return true;
}

bool needs_folder_fd(const std::string& path) { return path.size() >= sizeof(sockaddr_un{}.sun_path); }

// The socket's folder, created with mode 0700 when missing (its parents with
// 0755). A folder that exists is taken as it is: it may be shared with
// other files of the agent, and the socket's own mode and the peer check
// still hold.
bool make_socket_folder(const std::string& folder, std::string* error) {
    struct stat status{};
    if (stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        *error = "the socket's folder is not a folder: " + folder;
        return false;
    }
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), PARENT_MODE);
    }
    if (mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
        *error = "cannot create the socket's folder " + folder + ": " + errno_text();
        return false;
    }
    return true;
}

ipc_socket fail(int fd, std::string* error, const std::string& text) {
    *error = text;
    if (fd >= 0) close(fd);
    return IPC_NO_SOCKET;
}

// How a connect to `address` ends right now, without waiting: 0 when
// connected, otherwise the errno (EAGAIN while the listener's queue is
// full). The socket is non-blocking.
int try_connect(int fd, const sockaddr_un& address) {
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool nobody_there(int code) { return code == ENOENT || code == ECONNREFUSED || code == ENOTDIR; }

// True when a registry serves the socket file at `address`; false for a file
// left behind by a process that ended without removing it.
bool served(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return true;  // cannot tell: never remove what may be alive
    const int code = try_connect(probe, address);
    close(probe);
    return !nobody_there(code);
}

// A listening socket at `address`, in place of a socket file that nobody
// serves; -1 with the reason in *failure. Runs under the folder's lock.
int bind_endpoint(const std::string& address, int folder_fd, std::string* failure) {
    sockaddr_un own{};
    if (!socket_address(address, folder_fd, &own, failure)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failure = "cannot make a socket: " + errno_text();
        return -1;
    }
    const auto bound = [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0; };
    bool ok = bound();
    if (!ok && errno == EADDRINUSE) {
        struct stat status{};
        if (lstat(address.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
            *failure = address + " exists and is not a socket";
        } else if (served(own)) {
            *failure = "another process already serves at " + address;
        } else if (unlink(address.c_str()) != 0 && errno != ENOENT) {
            *failure = "cannot remove the stale socket file " + address + ": " + errno_text();
        } else {
            ok = bound();
        }
    }
    if (!ok && failure->empty()) *failure = "cannot bind " + address + ": " + errno_text();
    // The mode is set before listen, so no connection comes in through the
    // looser mode that bind gave the file.
    if (ok && chmod(address.c_str(), SOCKET_MODE) != 0) {
        *failure = "cannot set the mode of " + address + ": " + errno_text();
        ok = false;
        unlink(address.c_str());
    }
    if (ok && listen(fd, BACKLOG) != 0) {
        *failure = "cannot listen on " + address + ": " + errno_text();
        ok = false;
        unlink(address.c_str());
    }
    if (!ok) close(fd);
    return ok ? fd : -1;
}

int remaining_ms(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string ipc_endpoint_address_for_root(const std::string& agent_root) {
    if (agent_root.empty()) return {};
    return ipc_normalised_path((std::filesystem::path(agent_root) / ".." / "var" / "run" / "ipc.sock").string());
}

ipc_socket ipc_connect_local(const std::string& address, int timeout_ms, std::string* error) {
    if (address.empty()) return fail(-1, error, "no endpoint address");
    int folder_fd = -1;
    if (needs_folder_fd(address)) {
        folder_fd = open(folder_of(address).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) {
            const std::string why = errno_text();
            return fail(-1, error, nobody_there(errno) ? IPC_NOBODY_LISTENS + address + " (" + why + ")"
                                                       : "cannot reach " + address + ": " + why);
        }
    }
    sockaddr_un target{};
    const bool addressed = socket_address(address, folder_fd, &target, error);
    const int fd = addressed ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    if (addressed && fd < 0) *error = "cannot make a socket: " + errno_text();
    int code = fd < 0 ? -1 : EAGAIN;
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    while (fd >= 0) {
        code = try_connect(fd, target);
        // A full queue of the listener: it is there, only busy.
        if (code != EAGAIN || (timeout_ms >= 0 && steady::now() >= deadline)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(BUSY_RETRY_MS));
    }
    if (folder_fd >= 0) close(folder_fd);
    if (fd < 0) return IPC_NO_SOCKET;
    if (code == EAGAIN) return fail(fd, error, "the endpoint at " + address + " is busy: no connection within " +
                                                   std::to_string(timeout_ms) + " ms");
    if (code != 0) {
        const std::string why = std::strerror(code);
        return fail(fd, error, nobody_there(code) ? IPC_NOBODY_LISTENS + address + " (" + why + ")"
                                                  : "cannot connect to " + address + ": " + why);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

long ipc_receive(ipc_socket s, char* buffer, size_t size, int timeout_ms) {
    const int fd = static_cast<int>(s);
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeout_ms < 0 ? -1 : remaining_ms(deadline));
        if (ready < 0 && errno != EINTR) return IPC_RECEIVE_ERROR;
        if (ready == 0) return IPC_RECEIVE_TIMEOUT;
        if (ready < 0) continue;
        const ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return IPC_RECEIVE_ERROR;
    }
}

bool ipc_send_all(ipc_socket s, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;  // EAGAIN here is the send timeout of an accepted connection
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void ipc_close(ipc_socket s) {
    if (s != IPC_NO_SOCKET) close(static_cast<int>(s));
}

ipc_socket ipc_listen_local(const std::string& address, std::string* error) {
    if (address.empty()) return fail(-1, error, "no endpoint address");
    const std::string folder = folder_of(address);
    if (!make_socket_folder(folder, error)) return IPC_NO_SOCKET;
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return fail(-1, error, "cannot open the socket's folder " + folder + ": " + errno_text());
    // Two registries starting at once on one folder must not both take the
    // socket file for stale and replace each other's.
    flock(folder_fd, LOCK_EX);

    std::string failure;
    const int fd = bind_endpoint(address, folder_fd, &failure);
    close(folder_fd);
    if (fd < 0) return fail(-1, error, failure);
    return fd;
}

bool ipc_endpoint_is_private(const std::string& address, std::string* why) {
    const std::string folder = folder_of(address);
    struct stat status{};
    if (stat(folder.c_str(), &status) != 0) {
        *why = "cannot read the mode of the socket's folder " + folder + ": " + errno_text();
        return false;
    }
    if ((status.st_mode & 077) == 0) return true;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *why = "the socket's folder " + folder + " has mode " + mode +
           " and lets other users in; the socket's own mode and the peer check still keep them out";
    return false;
}

ipc_socket ipc_accept_local(ipc_socket listener, std::string* error) {
    for (;;) {
        const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A client that reads none of its replies must not hold the
            // thread that serves it for good.
            timeval timeout{IPC_SEND_TIMEOUT_MS / 1000, (IPC_SEND_TIMEOUT_MS % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            return fd;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        *error = errno_text();
        return IPC_NO_SOCKET;
    }
}

bool ipc_peer_is_own_user(ipc_socket s, std::string* who) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        *who = "a peer whose user cannot be read (" + errno_text() + ")";
        return false;
    }
    *who = "uid " + std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid);
    return peer.uid == geteuid();
}

const void* ipc_module_of(const void* code) {
    Dl_info info{};
    return dladdr(code, &info) != 0 ? info.dli_fbase : nullptr;
}

namespace {

struct thread_start {
    void (*routine)(void*);
    void* argument;
};

void* run_thread(void* start) {
    const thread_start what = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    what.routine(what.argument);
    return nullptr;
}

}  // namespace

bool ipc_start_thread(void (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    thread_start* start = new thread_start{routine, argument};
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, run_thread, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) delete start;
    return started;
}
