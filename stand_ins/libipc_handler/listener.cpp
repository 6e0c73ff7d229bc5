// The endpoint's listener: it accepts the clients of the endpoint that the
// first registration opens and admits each to a thread of its own. The
// count of open connections it keeps is the connection bound: a client
// past IPC_MAX_CONNECTIONS at once is told so and closed, so that every
// connection admitted finds a request slot.
#include "listener.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "connections.h"
#include "ipc_endpoint.h"
#include "platform.h"
#include "registry_report.h"
#include "wire_address.h"
#include "wire_reply.h"
#include "wire_request.h"

namespace {

// After a failed accept (out of descriptors, say), before the next try.
constexpr int ACCEPT_RETRY_MS = 100;

// Written once, by listener_open, before endpoint_open is set. Never
// destroyed: connection threads may still be serving while the process
// runs its exit handlers.
std::string& endpoint_address_text = *new std::string;
std::atomic<bool> endpoint_open{false};

std::atomic<int> open_connections{0};

// A connection's thread: `socket` is the connection, handed over by admit.
void run_connection(void* socket) {
    connections_serve(reinterpret_cast<ipc_socket>(socket));
    // The slot is free again before another connection may be admitted.
    open_connections.fetch_sub(1);
}

// Answers a client that cannot be served now with `why`; clients try again.
void turn_away(ipc_socket s, const char* why) {
    const std::string answer = ipc_error_frame(why);
    ipc_send_all(s, answer.data(), answer.size());
    ipc_close(s);
}

void admit(ipc_socket s) {
    std::string who;
    if (!ipc_peer_is_own_user(s, &who)) {
        registry_report("refused a client of another user: " + who);
        ipc_close(s);
        return;
    }
    if (open_connections.fetch_add(1) >= IPC_MAX_CONNECTIONS) {
        open_connections.fetch_sub(1);
        turn_away(s, IPC_BUSY_TEXT);
        registry_report("refused a connection past " + std::to_string(IPC_MAX_CONNECTIONS) +
                        " at once: " + who);
        return;
    }
    if (!ipc_start_thread(run_connection, reinterpret_cast<void*>(s))) {
        // Out of threads: this client is turned away, the endpoint goes on.
        open_connections.fetch_sub(1);
        turn_away(s, IPC_NO_THREAD_TEXT);
        registry_report("cannot start a thread for a connection: " + who);
    }
}

void run_endpoint(void* listener_handle) {
    const ipc_socket listener = reinterpret_cast<ipc_socket>(listener_handle);
    for (;;) {
        std::string error;
        const ipc_socket s = ipc_accept_local(listener, &error);
        if (s != IPC_NO_SOCKET) {
            admit(s);
            continue;
        }
        registry_report("cannot accept a connection: " + error);
        std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
    }
}

}  // namespace

// Opens the endpoint once; the handler table's lock keeps calls apart. It
// serves until the process ends: registrations come and go, the endpoint
// stays where clients find it.
bool listener_open() {
    if (endpoint_open.load()) return true;
    const std::string address = ipc_default_endpoint_address();
    if (address.empty()) {
        registry_report("cannot open the endpoint: no address (set " + std::string(IPC_ENDPOINT_SETTING) +
                        " or ZEM_AGENT_ROOT)");
        return false;
    }
    std::string error;
    const ipc_socket listener = ipc_listen_local(address, &error);
    if (listener == IPC_NO_SOCKET) {
        registry_report("cannot open the endpoint at " + address + ": " + error);
        return false;
    }
    std::string why;
    if (!ipc_endpoint_is_private(address, &why)) registry_report("warning: " + why);
    connections_read_settings();
    endpoint_address_text = address;
    if (!ipc_start_thread(run_endpoint, reinterpret_cast<void*>(listener))) {
        registry_report("cannot start the endpoint's thread");
        ipc_close_listener(listener);
        return false;
    }
    endpoint_open.store(true);
    return true;
}

extern "C" const char* ipc_endpoint_address(void) {
    return endpoint_open.load() ? endpoint_address_text.c_str() : "";
}
