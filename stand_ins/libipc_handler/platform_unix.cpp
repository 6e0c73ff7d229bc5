#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Requests and replies are small and come one at a time: each goes out at
// once instead of waiting for the peer's acknowledgement of the last.
void send_at_once(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ipc_socket fail(int fd, std::string* error) {
    *error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return IPC_NO_SOCKET;
}

}  // namespace

ipc_socket ipc_listen_loopback(uint16_t port, uint16_t* bound, std::string* error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd, error);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(fd, error);
    if (listen(fd, 8) != 0) return fail(fd, error);
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(fd, error);
    *bound = ntohs(address.sin_port);
    return fd;
}

ipc_socket ipc_connect_loopback(uint16_t port, std::string* error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd, error);
    sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(fd, error);
    }
    send_at_once(fd);
    return fd;
}

bool ipc_wait_for_connection(ipc_socket listener, int timeout_ms) {
    pollfd waiting{static_cast<int>(listener), POLLIN, 0};
    return poll(&waiting, 1, timeout_ms) == 1 && (waiting.revents & POLLIN);
}

ipc_socket ipc_accept(ipc_socket listener) {
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return IPC_NO_SOCKET;
    send_at_once(fd);
    return fd;
}

void ipc_set_receive_timeout(ipc_socket socket, int timeout_ms) {
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

long ipc_receive(ipc_socket socket, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = recv(static_cast<int>(socket), buffer, size, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool ipc_send_all(ipc_socket socket, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void ipc_close(ipc_socket socket) {
    if (socket != IPC_NO_SOCKET) close(static_cast<int>(socket));
}

const void* ipc_module_of(const void* code) {
    Dl_info info{};
    return dladdr(code, &info) != 0 ? info.dli_fbase : nullptr;
}

std::string ipc_getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
