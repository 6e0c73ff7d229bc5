// The endpoint on Windows: a named pipe. Its access list lets in the owner
// (the user the registry runs as), SYSTEM and Administrators only, it takes
// no remote clients, and the registry creates it as its first instance, so
// that no other process can have taken the name before it. The handles are
// overlapped so that accepting, receiving and sending can time out.
#include <windows.h>
#include <process.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "ipc_address.h"
#include "platform.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr const char* PIPE_PREFIX = "\\\\.\\pipe\\zem_ipc-";
constexpr DWORD PIPE_BUFFER = 64 * 1024;

// One end of a pipe: a connection, or a listener whose `pipe` is the
// instance waiting for the next client.
struct pipe_end {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool listener = false;
    std::string name;                         // listener: the pipe's name
    PSECURITY_DESCRIPTOR security = nullptr;  // listener: for each new instance
};

pipe_end* as_end(ipc_socket s) { return reinterpret_cast<pipe_end*>(s); }
ipc_socket as_socket(pipe_end* end) { return reinterpret_cast<ipc_socket>(end); }

std::string system_error_text(DWORD code) {
    char buffer[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? "error" : text) + " (" + std::to_string(code) + ")";
}

// The access list of the pipe: full access for this process's user, SYSTEM
// and the Administrators group, nobody else. Null with the error text.
PSECURITY_DESCRIPTOR owner_only_security(std::string* error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = "cannot read this process's user: " + system_error_text(GetLastError());
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const DWORD read_error = GetLastError();
    CloseHandle(token);
    char* sid = nullptr;
    if (!read || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        *error = "cannot read this process's user: " + system_error_text(read ? GetLastError() : read_error);
        return nullptr;
    }
    // "P": the list is protected, nothing is inherited into it.
    const std::string sddl = std::string("D:P(A;;GA;;;") + sid + ")(A;;GA;;;SY)(A;;GA;;;BA)";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
        *error = "cannot make the pipe's access list: " + system_error_text(GetLastError());
        return nullptr;
    }
    return security;
}

HANDLE create_instance(const std::string& name, PSECURITY_DESCRIPTOR security, bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return CreateNamedPipeA(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER,
                            PIPE_BUFFER, 0, &attributes);
}

// Waits for an overlapped operation started on `pipe`; after `timeout_ms`
// it is cancelled. The system's result code, with the bytes moved in
// *moved; *timed_out when it was cancelled for the time.
DWORD finish(HANDLE pipe, OVERLAPPED* overlapped, bool started, int timeout_ms, DWORD* moved, bool* timed_out) {
    *moved = 0;
    *timed_out = false;
    DWORD code = started ? ERROR_SUCCESS : GetLastError();
    if (code == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped->hEvent, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) ==
            WAIT_TIMEOUT) {
            CancelIoEx(pipe, overlapped);
            *timed_out = true;
        }
        code = ERROR_SUCCESS;
    } else if (code != ERROR_SUCCESS) {
        return code;
    }
    // The operation may have completed after all, while it was being cancelled.
    if (!GetOverlappedResult(pipe, overlapped, moved, TRUE)) code = GetLastError();
    else *timed_out = false;
    return code;
}

struct overlapped_event {
    overlapped_event() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~overlapped_event() { CloseHandle(overlapped.hEvent); }
    overlapped_event(const overlapped_event&) = delete;
    overlapped_event& operator=(const overlapped_event&) = delete;
    OVERLAPPED overlapped{};
};

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

int remaining_ms(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string ipc_endpoint_address_for_root(const std::string& agent_root) {
    if (agent_root.empty()) return {};
    // Windows does not tell "C:\Agent\bin" from "c:/agent/bin/": all name
    // one pipe.
    std::string root = ipc_normalised_path(agent_root);
    for (char& c : root) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(root)));
    return PIPE_PREFIX + std::string(hex);
}

ipc_socket ipc_connect_local(const std::string& address, int timeout_ms, std::string* error) {
    if (address.empty()) {
        *error = "no endpoint address";
        return IPC_NO_SOCKET;
    }
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // Identification only: a server at this name can learn who we are,
        // never act as us.
        const HANDLE pipe = CreateFileA(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            pipe_end* end = new pipe_end;
            end->pipe = pipe;
            return as_socket(end);
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            *error = IPC_NOBODY_LISTENS + address + " (" + system_error_text(code) + ")";
            return IPC_NO_SOCKET;
        }
        if (code != ERROR_PIPE_BUSY) {
            *error = "cannot connect to " + address + ": " + system_error_text(code);
            return IPC_NO_SOCKET;
        }
        // Every instance is taken: the registry makes the next one as soon
        // as it has accepted the last.
        const int left = timeout_ms < 0 ? -1 : remaining_ms(deadline);
        if (left == 0) {
            *error = "the endpoint at " + address + " is busy: no connection within " + std::to_string(timeout_ms) +
                     " ms";
            return IPC_NO_SOCKET;
        }
        WaitNamedPipeA(address.c_str(), left < 0 ? NMPWAIT_WAIT_FOREVER : static_cast<DWORD>(left));
    }
}

long ipc_receive(ipc_socket s, char* buffer, size_t size, int timeout_ms) {
    const HANDLE pipe = as_end(s)->pipe;
    const DWORD wanted = size > PIPE_BUFFER ? PIPE_BUFFER : static_cast<DWORD>(size);
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        overlapped_event operation;
        const bool started = ReadFile(pipe, buffer, wanted, nullptr, &operation.overlapped);
        DWORD got = 0;
        bool timed_out = false;
        const DWORD code =
            finish(pipe, &operation.overlapped, started, timeout_ms < 0 ? -1 : remaining_ms(deadline), &got, &timed_out);
        if (timed_out) return IPC_RECEIVE_TIMEOUT;
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) return IPC_RECEIVE_ERROR;
        // A write of no bytes by the peer is no data and no end.
        if (got > 0) return static_cast<long>(got);
    }
}

bool ipc_send_all(ipc_socket s, const char* data, size_t size) {
    const HANDLE pipe = as_end(s)->pipe;
    while (size > 0) {
        overlapped_event operation;
        const DWORD chunk = size > PIPE_BUFFER ? PIPE_BUFFER : static_cast<DWORD>(size);
        const bool started = WriteFile(pipe, data, chunk, nullptr, &operation.overlapped);
        DWORD sent = 0;
        bool timed_out = false;
        const DWORD code = finish(pipe, &operation.overlapped, started, IPC_SEND_TIMEOUT_MS, &sent, &timed_out);
        if (timed_out || code != ERROR_SUCCESS || sent == 0) return false;
        data += sent;
        size -= sent;
    }
    return true;
}

void ipc_close(ipc_socket s) {
    if (s == IPC_NO_SOCKET) return;
    pipe_end* end = as_end(s);
    if (end->pipe != INVALID_HANDLE_VALUE) CloseHandle(end->pipe);
    if (end->security) LocalFree(end->security);
    delete end;
}

ipc_socket ipc_listen_local(const std::string& address, std::string* error) {
    if (address.empty()) {
        *error = "no endpoint address";
        return IPC_NO_SOCKET;
    }
    // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that exists, but Wine
    // (8.0) lets it pass: the name is looked up first, without taking an
    // instance. "Not found" is the only answer that leaves the name free.
    if (WaitNamedPipeA(address.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = "another process already serves at " + address;
        return IPC_NO_SOCKET;
    }
    PSECURITY_DESCRIPTOR security = owner_only_security(error);
    if (!security) return IPC_NO_SOCKET;
    const HANDLE first = create_instance(address, security, true);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                     ? "another process already serves at " + address
                     : "cannot create the pipe " + address + ": " + system_error_text(code);
        LocalFree(security);
        return IPC_NO_SOCKET;
    }
    pipe_end* listener = new pipe_end;
    listener->pipe = first;
    listener->listener = true;
    listener->name = address;
    listener->security = security;
    return as_socket(listener);
}

bool ipc_endpoint_is_private(const std::string&, std::string*) {
    // The pipe carries its own access list; there is no folder to widen it.
    return true;
}

ipc_socket ipc_accept_local(ipc_socket s, std::string* error) {
    pipe_end* listener = as_end(s);
    for (;;) {
        overlapped_event operation;
        const bool started = ConnectNamedPipe(listener->pipe, &operation.overlapped);
        DWORD code = started ? ERROR_SUCCESS : GetLastError();
        if (code == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            code = GetOverlappedResult(listener->pipe, &operation.overlapped, &ignored, TRUE) ? ERROR_SUCCESS
                                                                                              : GetLastError();
        }
        // A client that came between the instance's creation and this call.
        if (code == ERROR_PIPE_CONNECTED || code == ERROR_SUCCESS) break;
        // Whatever went wrong, the instance is made free for the next client.
        DisconnectNamedPipe(listener->pipe);
        // A client that opened the pipe and closed it again before it was
        // accepted, as POSIX's ECONNABORTED: nothing failed, the next one
        // is waited for at once.
        if (code == ERROR_NO_DATA) continue;
        *error = system_error_text(code);
        return IPC_NO_SOCKET;
    }
    // The next client finds a free instance while this one is served.
    const HANDLE next = create_instance(listener->name, listener->security, false);
    if (next == INVALID_HANDLE_VALUE) {
        *error = "cannot create the next instance of the pipe: " + system_error_text(GetLastError());
        DisconnectNamedPipe(listener->pipe);
        return IPC_NO_SOCKET;
    }
    pipe_end* connection = new pipe_end;
    connection->pipe = listener->pipe;
    listener->pipe = next;
    return as_socket(connection);
}

bool ipc_peer_is_own_user(ipc_socket s, std::string* who) {
    // The pipe's access list has already kept out every other user but
    // SYSTEM and the Administrators; what is left to tell is the process.
    ULONG pid = 0;
    *who = GetNamedPipeClientProcessId(as_end(s)->pipe, &pid) ? "pid " + std::to_string(pid) : "a process";
    return true;
}

const void* ipc_module_of(const void* code) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExA(flags, static_cast<const char*>(code), &module) ? module : nullptr;
}

namespace {

struct thread_start {
    void (*routine)(void*);
    void* argument;
};

unsigned __stdcall run_thread(void* start) {
    const thread_start what = *static_cast<thread_start*>(start);
    delete static_cast<thread_start*>(start);
    what.routine(what.argument);
    return 0;
}

}  // namespace

bool ipc_start_thread(void (*routine)(void*), void* argument) {
    thread_start* start = new thread_start{routine, argument};
    // Through the C runtime, so that the thread's own runtime data is set up
    // and released with it.
    const uintptr_t thread = _beginthreadex(nullptr, 0, run_thread, start, 0, nullptr);
    if (thread == 0) {
        delete start;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}
