// The endpoint on Windows: a named pipe. Its access list lets in the owner
// (the user the registry runs as), SYSTEM and Administrators only, it takes
// no remote clients, and the registry creates it as its first instance, so
// that no other process can have taken the name before it. The handles are
// overlapped so that accepting, receiving and sending can time out; an
// accepted connection is its pipe's handle (wire_connection.h).
#include <windows.h>
#include <process.h>
#include <sddl.h>

#include <vector>

#include "os_win.h"
#include "platform.h"

namespace {

constexpr DWORD PIPE_BUFFER = 64 * 1024;

// The listener: `pipe` is the instance waiting for the next client.
struct pipe_listener {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string name;                         // the pipe's name
    PSECURITY_DESCRIPTOR security = nullptr;  // for each new instance
};

pipe_listener* as_listener(ipc_socket s) { return reinterpret_cast<pipe_listener*>(s); }

// The access list of the pipe: full access for this process's user, SYSTEM
// and the Administrators group, nobody else. Null with the error text.
PSECURITY_DESCRIPTOR owner_only_security(std::string* error) {
    DWORD read_error = ERROR_SUCCESS;
    std::vector<unsigned char> user = account_token_user(GetCurrentProcess(), &read_error);
    char* sid = nullptr;
    if (user.empty() || !ConvertSidToStringSidA(account_user_sid(user), &sid)) {
        *error = "cannot read this process's user: " + system_error_text(user.empty() ? read_error : GetLastError());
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

}  // namespace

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
    pipe_listener* listener = new pipe_listener;
    listener->pipe = first;
    listener->name = address;
    listener->security = security;
    return reinterpret_cast<ipc_socket>(listener);
}

void ipc_close_listener(ipc_socket s) {
    if (s == IPC_NO_SOCKET) return;
    pipe_listener* listener = as_listener(s);
    if (listener->pipe != INVALID_HANDLE_VALUE) CloseHandle(listener->pipe);
    if (listener->security) LocalFree(listener->security);
    delete listener;
}

bool ipc_endpoint_is_private(const std::string&, std::string*) {
    // The pipe carries its own access list; there is no folder to widen it.
    return true;
}

ipc_socket ipc_accept_local(ipc_socket s, std::string* error) {
    pipe_listener* listener = as_listener(s);
    for (;;) {
        OVERLAPPED operation{};
        operation.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const bool started = ConnectNamedPipe(listener->pipe, &operation);
        DWORD code = started ? ERROR_SUCCESS : GetLastError();
        if (code == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            code = GetOverlappedResult(listener->pipe, &operation, &ignored, TRUE) ? ERROR_SUCCESS : GetLastError();
        }
        CloseHandle(operation.hEvent);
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
    const HANDLE connection = listener->pipe;
    listener->pipe = next;
    return reinterpret_cast<ipc_socket>(connection);
}

bool ipc_peer_is_own_user(ipc_socket s, std::string* who) {
    // The pipe's access list has already kept out every other user but
    // SYSTEM and the Administrators; what is left to tell is the process.
    ULONG pid = 0;
    *who = GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(s), &pid) ? "pid " + std::to_string(pid) : "a process";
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
