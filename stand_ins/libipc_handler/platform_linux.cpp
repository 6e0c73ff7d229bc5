// The endpoint on POSIX: a Unix stream socket. Three locks keep other users
// out: the socket's folder is the agent's alone (agent_folder.h), the socket
// has mode 0600, and each accepted peer's uid is read back from the kernel
// (SO_PEERCRED) and compared.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_folder.h"
#include "agent_path.h"
#include "agent_root.h"
#include "os_posix.h"
#include "platform.h"
#include "wire_address.h"
#include "wire_unix_socket.h"

namespace {

constexpr mode_t PARENT_MODE = 0755;
constexpr mode_t SOCKET_MODE = 0600;
constexpr int BACKLOG = 64;

std::string errno_text() { return std::strerror(errno); }

// A folder that ZEM_IPC_ENDPOINT names is the operator's choice: made with
// mode 0700 when missing (its parents with 0755), and otherwise taken as it
// is; the socket's own mode and the peer check still hold.
bool make_chosen_folder(const std::string& folder, std::string* error) {
    struct stat status{};
    if (stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        *error = "the socket's folder is not a folder: " + folder;
        return false;
    }
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), PARENT_MODE);
    }
    if (mkdir(folder.c_str(), AGENT_FOLDER_MODE) != 0 && errno != EEXIST) {
        *error = "cannot create the socket's folder " + folder + ": " + errno_text();
        return false;
    }
    return true;
}

constexpr const char* RUN_FOLDER_TEMPLATE = "@/../var/run";

// The descriptor of the socket's folder, or -1 with the reason. The
// agent's own "@/../var/run", which it shares with the keepalive and the
// liveness registry, is held to the rule of the agent's folders.
int open_socket_folder(const std::string& folder, std::string* error) {
    const std::string root = agent_root();
    if (folder == unix_socket_folder(ipc_endpoint_address_for_root(root))) {
        // Named as "@/../var/run" names it, so that the folder rule walks
        // to it from the agent root, as it does for the base library.
        agent_folder own;
        if (!agent_folder_open(agent_path_of(root, RUN_FOLDER_TEMPLATE), &own, error)) return -1;
        return static_cast<int>(own.handle);
    }
    if (!make_chosen_folder(folder, error)) return -1;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) *error = "cannot open the socket's folder " + folder + ": " + errno_text();
    return fd;
}

ipc_socket fail(int fd, std::string* error, const std::string& text) {
    *error = text;
    if (fd >= 0) close(fd);
    return IPC_NO_SOCKET;
}

// True when a registry serves the socket file at `address`; false for a file
// left behind by a process that ended without removing it.
bool served(const std::string& address) {
    std::string error;
    const ipc_socket probe = ipc_connect_local(address, 0, &error);
    ipc_close(probe);
    // Cannot tell for any other failure: never remove what may be alive.
    return probe != IPC_NO_SOCKET || !ipc_nobody_listens(error);
}

// A listening socket at `address`, in place of a socket file that nobody
// serves; -1 with the reason in *failure. Runs under the folder's lock.
int bind_endpoint(const std::string& address, int folder_fd, std::string* failure) {
    sockaddr_un own{};
    if (!unix_socket_address(address, folder_fd, &own, failure)) return -1;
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
        } else if (served(address)) {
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

}  // namespace

ipc_socket ipc_listen_local(const std::string& address, std::string* error) {
    if (address.empty()) return fail(-1, error, "no endpoint address");
    const int folder_fd = open_socket_folder(unix_socket_folder(address), error);
    if (folder_fd < 0) return IPC_NO_SOCKET;
    // Two registries starting at once on one folder must not both take the
    // socket file for stale and replace each other's.
    flock(folder_fd, LOCK_EX);

    std::string failure;
    const int fd = bind_endpoint(address, folder_fd, &failure);
    close(folder_fd);
    if (fd < 0) return fail(-1, error, failure);
    return fd;
}

void ipc_close_listener(ipc_socket listener) {
    if (listener != IPC_NO_SOCKET) close(static_cast<int>(listener));
}

bool ipc_endpoint_is_private(const std::string& address, std::string* why) {
    const std::string folder = unix_socket_folder(address);
    struct stat status{};
    if (stat(folder.c_str(), &status) != 0) {
        *why = "cannot read the mode of the socket's folder " + folder + ": " + errno_text();
        return false;
    }
    if ((status.st_mode & 077) == 0) return true;
    *why = "the socket's folder " + folder + " has mode " + mode_text(status.st_mode) +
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
    *who = uid_text(peer.uid) + ", pid " + std::to_string(peer.pid);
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
