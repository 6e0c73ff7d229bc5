// A connection to the endpoint on Windows: one end of a named pipe, opened
// overlapped so that receiving and sending can time out.
#include <windows.h>

#include "os_clock.h"
#include "os_win.h"
#include "wire_connection.h"

namespace {

constexpr DWORD PIPE_CHUNK = 64 * 1024;

HANDLE pipe_of(ipc_socket s) { return reinterpret_cast<HANDLE>(s); }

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

}  // namespace

ipc_socket ipc_connect_local(const std::string& address, int timeout_ms, std::string* error) {
    if (address.empty()) {
        *error = "no endpoint address";
        return IPC_NO_SOCKET;
    }
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    for (;;) {
        // Identification only: a server at this name can learn who we are,
        // never act as us.
        const HANDLE pipe = CreateFileA(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return reinterpret_cast<ipc_socket>(pipe);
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
        const int left = timeout_ms < 0 ? -1 : deadline_ms_left(deadline);
        if (left == 0) {
            *error = "the endpoint at " + address + " is busy: no connection within " + std::to_string(timeout_ms) +
                     " ms";
            return IPC_NO_SOCKET;
        }
        WaitNamedPipeA(address.c_str(), left < 0 ? NMPWAIT_WAIT_FOREVER : static_cast<DWORD>(left));
    }
}

long ipc_receive(ipc_socket s, char* buffer, size_t size, int timeout_ms) {
    const HANDLE pipe = pipe_of(s);
    const DWORD wanted = size > PIPE_CHUNK ? PIPE_CHUNK : static_cast<DWORD>(size);
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    for (;;) {
        overlapped_event operation;
        const bool started = ReadFile(pipe, buffer, wanted, nullptr, &operation.overlapped);
        DWORD got = 0;
        bool timed_out = false;
        const DWORD code = finish(pipe, &operation.overlapped, started,
                                  timeout_ms < 0 ? -1 : deadline_ms_left(deadline), &got, &timed_out);
        if (timed_out) return IPC_RECEIVE_TIMEOUT;
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) return IPC_RECEIVE_ERROR;
        // A write of no bytes by the peer is no data and no end.
        if (got > 0) return static_cast<long>(got);
    }
}

bool ipc_send_all(ipc_socket s, const char* data, size_t size) {
    const HANDLE pipe = pipe_of(s);
    while (size > 0) {
        overlapped_event operation;
        const DWORD chunk = size > PIPE_CHUNK ? PIPE_CHUNK : static_cast<DWORD>(size);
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
    if (s != IPC_NO_SOCKET) CloseHandle(pipe_of(s));
}
