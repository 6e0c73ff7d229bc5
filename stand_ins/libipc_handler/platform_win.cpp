#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform.h"

namespace {

std::string system_error_text(int code) {
    char buffer[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool start_winsock(std::string* error) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) *error = system_error_text(result);
    return result == 0;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

ipc_socket fail(SOCKET s, std::string* error) {
    *error = system_error_text(WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return IPC_NO_SOCKET;
}

SOCKET as_socket(ipc_socket s) { return static_cast<SOCKET>(s); }

// Requests and replies are small and come one at a time: each goes out at
// once instead of waiting for the peer's acknowledgement of the last.
void send_at_once(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

ipc_socket ipc_listen_loopback(uint16_t port, uint16_t* bound, std::string* error) {
    if (!start_winsock(error)) return IPC_NO_SOCKET;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return fail(s, error);
    // Without it another program could bind the same port and take the
    // connections meant for this one.
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(s, error);
    if (listen(s, 8) != 0) return fail(s, error);
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(s, error);
    *bound = ntohs(address.sin_port);
    return static_cast<ipc_socket>(s);
}

ipc_socket ipc_connect_loopback(uint16_t port, std::string* error) {
    if (!start_winsock(error)) return IPC_NO_SOCKET;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return fail(s, error);
    sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(s, error);
    send_at_once(s);
    return static_cast<ipc_socket>(s);
}

bool ipc_wait_for_connection(ipc_socket listener, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(as_socket(listener), &readable);
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &timeout) == 1;
}

ipc_socket ipc_accept(ipc_socket listener) {
    const SOCKET s = accept(as_socket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return IPC_NO_SOCKET;
    send_at_once(s);
    return static_cast<ipc_socket>(s);
}

void ipc_set_receive_timeout(ipc_socket socket, int timeout_ms) {
    const DWORD timeout = static_cast<DWORD>(timeout_ms);
    setsockopt(as_socket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
}

long ipc_receive(ipc_socket socket, char* buffer, size_t size) {
    const int got = recv(as_socket(socket), buffer, static_cast<int>(size), 0);
    return got < 0 ? -1 : got;
}

bool ipc_send_all(ipc_socket socket, const char* data, size_t size) {
    while (size > 0) {
        const int sent = send(as_socket(socket), data, static_cast<int>(size), 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void ipc_close(ipc_socket socket) {
    if (socket != IPC_NO_SOCKET) closesocket(as_socket(socket));
}

const void* ipc_module_of(const void* code) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExA(flags, static_cast<const char*>(code), &module) ? module : nullptr;
}

std::string ipc_getenv(const char* name) {
    std::vector<char> buffer(32768);
    const DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    return std::string(buffer.data(), length);
}
