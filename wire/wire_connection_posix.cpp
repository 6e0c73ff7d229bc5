// A connection to the endpoint on POSIX: a Unix stream socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "os_clock.h"
#include "wire_connection.h"
#include "wire_unix_socket.h"

namespace {

constexpr int BUSY_RETRY_MS = 10;

std::string errno_text() { return std::strerror(errno); }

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

}  // namespace

ipc_socket ipc_connect_local(const std::string& address, int timeout_ms, std::string* error) {
    if (address.empty()) return fail(-1, error, "no endpoint address");
    int folder_fd = -1;
    if (unix_socket_needs_folder(address)) {
        folder_fd = open(unix_socket_folder(address).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) {
            const std::string why = errno_text();
            return fail(-1, error, nobody_there(errno) ? IPC_NOBODY_LISTENS + address + " (" + why + ")"
                                                       : "cannot reach " + address + ": " + why);
        }
    }
    sockaddr_un target{};
    const bool addressed = unix_socket_address(address, folder_fd, &target, error);
    const int fd = addressed ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    if (addressed && fd < 0) *error = "cannot make a socket: " + errno_text();
    int code = fd < 0 ? -1 : EAGAIN;
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    while (fd >= 0) {
        code = try_connect(fd, target);
        // A full queue of the listener: it is there, only busy.
        if (code != EAGAIN || (timeout_ms >= 0 && deadline_passed(deadline))) break;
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
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeout_ms < 0 ? -1 : deadline_ms_left(deadline));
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
