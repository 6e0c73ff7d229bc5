// The handler registry and its endpoint. Handlers are kept by name, each as
// a copy of the table it was registered with, together with the module that
// registered it, so that unreg_ipc_handler can tell whose registration to
// remove without being told.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "platform.h"
#include "wire.h"

namespace {

constexpr const char* PORT_SETTING = "ZEM_IPC_PORT";
// A client that sends nothing for this long loses its connection, so that
// one silent client cannot keep the others out for good.
constexpr int IDLE_TIMEOUT_MS = 10000;
constexpr int STOP_CHECK_MS = 200;
constexpr int32_t MAX_REPLY = 64 * 1024;

struct registration {
    ipc_handler_ops ops;
    const void* owner;
};

struct connection {
    ipc_socket socket = IPC_NO_SOCKET;
    uint64_t requests = 0;
};

// The request being served: a reply must name it exactly, and comes once.
struct pending_request {
    connection* conn = nullptr;
    uint64_t seq = 0;
    uint32_t req_id = 0;
    bool replied = false;
    std::string outputs;  // OUTPUT frames, sent just before the reply
};

std::mutex registry_mutex;
std::map<std::string, registration, std::less<>> registrations;
// 0 until the endpoint is open; set once, under registry_mutex.
std::atomic<int> endpoint_port{0};

std::mutex request_mutex;
pending_request current;  // under request_mutex
uint32_t next_req_id = 1;  // under request_mutex

// status_output adds to the run status of the print its thread is serving.
thread_local bool serving_print = false;

void report(const char* format, const std::string& detail) {
    std::fprintf(stderr, "libipc_handler: ");
    std::fprintf(stderr, format, detail.c_str());
    std::fputc('\n', stderr);
}

uint16_t configured_port() {
    const std::string text = ipc_getenv(PORT_SETTING);
    if (text.empty()) return IPC_DEFAULT_PORT;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) {
        report("ZEM_IPC_PORT is not a port: %s; using the default", text);
        return IPC_DEFAULT_PORT;
    }
    return static_cast<uint16_t>(port);
}

bool find_handler(const std::string& name, ipc_handler_ops* ops) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto it = registrations.find(name);
    if (it == registrations.end()) return false;
    *ops = it->second.ops;
    return true;
}

void send_text(connection& conn, const std::string& text) {
    ipc_send_all(conn.socket, text.data(), text.size());
}

// Calls the handler the request names and makes sure the requester gets
// exactly one answer.
void serve_request(connection& conn, const ipc_request& request) {
    ipc_handler_ops ops{};
    if (!find_handler(request.handler, &ops)) {
        send_text(conn, ipc_error_frame("no handler " + request.handler));
        return;
    }
    const bool has_slot = request.kind == ipc_request_kind::request  ? ops.on_request != nullptr
                          : request.kind == ipc_request_kind::status ? ops.print_status != nullptr
                                                                     : ops.status_change != nullptr;
    if (!has_slot) {
        send_text(conn, ipc_error_frame("the handler takes no such request"));
        return;
    }

    uint64_t seq = 0;
    uint32_t req_id = 0;
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        seq = ++conn.requests;
        req_id = next_req_id++;
        current = pending_request{&conn, seq, req_id, false, {}};
    }
    switch (request.kind) {
    case ipc_request_kind::request:
        ops.on_request(&conn, seq, req_id, request.number, request.payload.c_str());
        break;
    case ipc_request_kind::status:
        serving_print = true;
        ops.print_status(&conn, seq, req_id);
        serving_print = false;
        break;
    case ipc_request_kind::change:
        ops.status_change(&conn, seq, req_id, request.number);
        break;
    }
    bool replied = false;
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        replied = current.replied;
        current = pending_request{};
    }
    if (!replied) send_text(conn, ipc_error_frame("the handler sent no reply"));
}

void serve_connection(ipc_socket socket) {
    connection conn;
    conn.socket = socket;
    ipc_set_receive_timeout(socket, IDLE_TIMEOUT_MS);
    std::string buffer;
    bool discarding = false;  // the rest of a line that was too long
    char chunk[4096];
    for (;;) {
        const long got = ipc_receive(socket, chunk, sizeof chunk);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            if (discarding) {
                discarding = false;
                continue;
            }
            std::string_view line(buffer.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ipc_request request;
            std::string reason;
            if (ipc_parse_request(line, &request, &reason)) serve_request(conn, request);
            else send_text(conn, ipc_error_frame(reason));
        }
        buffer.erase(0, start);
        if (buffer.size() > IPC_MAX_LINE) {
            if (!discarding) send_text(conn, ipc_error_frame("line too long"));
            discarding = true;
            buffer.clear();
        }
    }
    ipc_close(socket);
}

void run_endpoint(ipc_socket listener) {
    for (;;) {
        if (!ipc_wait_for_connection(listener, STOP_CHECK_MS)) continue;
        const ipc_socket socket = ipc_accept(listener);
        if (socket != IPC_NO_SOCKET) serve_connection(socket);
    }
}

// Opens the endpoint once, under registry_mutex. It serves until the process
// ends: registrations come and go, the endpoint stays where clients find it.
bool start_endpoint_locked() {
    if (endpoint_port.load() != 0) return true;
    const uint16_t port = configured_port();
    uint16_t bound = 0;
    std::string error;
    const ipc_socket listener = ipc_listen_loopback(port, &bound, &error);
    if (listener == IPC_NO_SOCKET) {
        report("cannot open the endpoint on 127.0.0.1: %s", error + " (port " + std::to_string(port) + ")");
        return false;
    }
    std::thread(run_endpoint, listener).detach();
    endpoint_port.store(bound);
    return true;
}

}  // namespace

extern "C" int32_t reg_ipc_handler(const char* name, const ipc_handler_ops* ops) {
    if (!name || !ops || !ipc_is_handler_name(name)) {
        report("refused a registration without a table or a usable name: \"%s\"", name ? name : "");
        return IPC_ERR_INVALID;
    }
    const void* owner = ipc_module_of(__builtin_return_address(0));
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (registrations.count(name)) {
        report("refused a second registration of %s", name);
        return IPC_ERR_NAME_TAKEN;
    }
    if (!start_endpoint_locked()) return IPC_ERR_ENDPOINT;
    registrations.emplace(name, registration{*ops, owner});
    return 0;
}

extern "C" int unreg_ipc_handler(void) {
    const void* owner = ipc_module_of(__builtin_return_address(0));
    std::lock_guard<std::mutex> lock(registry_mutex);
    int removed = 0;
    for (auto it = registrations.begin(); it != registrations.end();) {
        if (it->second.owner == owner) {
            it = registrations.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed > 0 ? 0 : -1;
}

extern "C" int status_output(const char* tag, const char* format, ...) {
    if (!serving_print || !format) return -1;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (length < 0) return -1;
    text.resize(static_cast<size_t>(length));

    std::lock_guard<std::mutex> lock(request_mutex);
    current.outputs += ipc_output_frame(tag ? tag : "", text);
    return 0;
}

extern "C" int handle_zem_status_change_default(void* conn, uint64_t seq, uint32_t req_id,
                                                int32_t) {
    // A module without a status-change handler of its own has nothing to
    // change: the change is acknowledged and ignored.
    return ipc_endpoint_reply(conn, seq, req_id, 0, "", 0);
}

extern "C" int ipc_endpoint_reply(void* conn, uint64_t seq, uint32_t req_id, int code,
                                  const char* text, int32_t length) {
    if (length < 0 || length > MAX_REPLY || (length > 0 && !text)) return -1;
    std::lock_guard<std::mutex> lock(request_mutex);
    // Only compared, never followed, until it names the pending request: a
    // stale or made-up context cannot reach a connection. The lock is held
    // while sending, so the connection outlives the send even when a handler
    // replies from another thread while its request ends.
    if (current.conn == nullptr || current.conn != conn || current.seq != seq ||
        current.req_id != req_id || current.replied) {
        return -1;
    }
    current.replied = true;
    std::string frames = std::move(current.outputs);
    current.outputs.clear();
    frames += ipc_reply_frame(code, std::string_view(text ? text : "", static_cast<size_t>(length)));
    return ipc_send_all(current.conn->socket, frames.data(), frames.size()) ? 0 : -1;
}

extern "C" int ipc_endpoint_port(void) { return endpoint_port.load(); }
