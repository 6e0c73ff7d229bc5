// The registry's connections. Every connection is served on a thread of its
// own, so handlers of different requests run at once. A connection has at
// most one request waiting for its reply at a time, kept in a slot of its
// own that the request's id names, and a reply reaches only the request its
// context names. Serving a request shares no lock with other connections:
// the slot's lock is met only by the request's own reply, and each
// connection reads a copy of the handler table that it renews when the
// table changes.
#include "connections.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "handler_table.h"
#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "os_clock.h"
#include "os_process.h"
#include "registry_report.h"
#include "wire_connection.h"
#include "wire_reply.h"
#include "wire_request.h"

namespace {

struct connection {
    explicit connection(ipc_socket s) : socket(s) {}
    ~connection() { ipc_close(socket); }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    const ipc_socket socket;
    // A handler may reply from a thread of its own: its frames never
    // interleave with the endpoint's own answers on this connection.
    std::mutex send_mutex;
    // Set when a send failed: the client is gone or takes none of its
    // answers, and its thread stops serving it.
    std::atomic<bool> broken{false};
    uint64_t requests = 0;  // only the serving thread
};

// The request slot of one connection, for as long as it is served. A reply
// must name its waiting request exactly, and comes once. The reply holds
// the connection while it sends, so a connection outlives every send,
// whichever thread replies.
struct alignas(64) request_slot {
    std::mutex mutex;
    // All below under mutex.
    std::shared_ptr<connection> conn;  // empty while no connection has the slot
    uint32_t generation = 0;  // counts the slot's requests, for their ids
    uint32_t req_id = 0;      // of the waiting request; 0 for none
    uint64_t seq = 0;
    bool replied = false;
    std::string outputs;  // OUTPUT frames, sent just before the reply
};

// A request id names its slot in the low bits; the rest tell the slot's
// requests apart.
constexpr uint32_t SLOT_BITS = 6;
static_assert((1u << SLOT_BITS) >= IPC_MAX_CONNECTIONS);

int idle_timeout_ms = IPC_DEFAULT_IDLE_MS;  // set before the endpoint's thread starts

// The slots are never destroyed: connection threads may still be serving
// while the process runs its exit handlers.
request_slot* const slots = new request_slot[IPC_MAX_CONNECTIONS];
std::mutex free_slots_mutex;
bool slot_taken[IPC_MAX_CONNECTIONS] = {};  // under free_slots_mutex

// The print that this thread is serving, for status_output; 0 for none.
thread_local uint32_t print_req_id = 0;
thread_local request_slot* print_slot = nullptr;

// What a connection's thread keeps of its own.
struct connection_state {
    std::shared_ptr<connection> conn;
    request_slot* slot = nullptr;
    uint32_t slot_index = 0;
    handler_table_copy handlers;
};

int configured_idle_timeout() {
    const std::string text = environment_setting(IPC_IDLE_SETTING);
    if (text.empty()) return IPC_DEFAULT_IDLE_MS;
    char* end = nullptr;
    const long ms = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || ms < 1 || ms > 3600000) {
        registry_report(std::string(IPC_IDLE_SETTING) + " is not a number of milliseconds from 1 to 3600000: " +
                        registry_quoted(text) + "; using " + std::to_string(IPC_DEFAULT_IDLE_MS));
        return IPC_DEFAULT_IDLE_MS;
    }
    return static_cast<int>(ms);
}

// A slot for a new connection; there is one for each connection admitted.
bool take_slot(connection_state& state) {
    std::lock_guard<std::mutex> lock(free_slots_mutex);
    for (uint32_t i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
        if (slot_taken[i]) continue;
        slot_taken[i] = true;
        state.slot = &slots[i];
        state.slot_index = i;
        std::lock_guard<std::mutex> slot_lock(state.slot->mutex);
        state.slot->conn = state.conn;
        return true;
    }
    registry_report("no request slot free for a connection");
    return false;
}

void give_back_slot(connection_state& state) {
    {
        std::lock_guard<std::mutex> slot_lock(state.slot->mutex);
        state.slot->conn.reset();
        state.slot->req_id = 0;
        state.slot->outputs.clear();
    }
    std::lock_guard<std::mutex> lock(free_slots_mutex);
    slot_taken[state.slot_index] = false;
}

bool send_text(connection& conn, const std::string& text) {
    std::lock_guard<std::mutex> lock(conn.send_mutex);
    if (conn.broken.load()) return false;
    if (ipc_send_all(conn.socket, text.data(), text.size())) return true;
    conn.broken.store(true);
    return false;
}

uint32_t open_request(connection_state& state, uint64_t seq) {
    request_slot& slot = *state.slot;
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Never 0, which stands for "no print" on a thread: the slot's index
    // is kept one up.
    const uint32_t req_id = (++slot.generation << SLOT_BITS) | (state.slot_index + 1);
    slot.req_id = req_id;
    slot.seq = seq;
    slot.replied = false;
    slot.outputs.clear();
    return req_id;
}

// True when the request got its reply.
bool close_request(request_slot& slot) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.req_id = 0;
    slot.outputs.clear();
    return slot.replied;
}

// The slot a request id names, or nullptr for an id that names none.
request_slot* slot_of(uint32_t req_id) {
    const uint32_t index_plus_one = req_id & ((1u << SLOT_BITS) - 1);
    if (index_plus_one == 0 || index_plus_one > IPC_MAX_CONNECTIONS) return nullptr;
    return &slots[index_plus_one - 1];
}

// Calls the handler the request names and makes sure the requester gets
// exactly one answer.
void serve_request(connection_state& state, const ipc_request& request) {
    const std::shared_ptr<connection>& conn = state.conn;
    ipc_handler_ops ops{};
    if (!state.handlers.find(request.handler, &ops)) {
        send_text(*conn, ipc_error_frame("no handler " + request.handler));
        return;
    }
    const bool has_slot = request.kind == ipc_request_kind::request  ? ops.on_request != nullptr
                          : request.kind == ipc_request_kind::status ? ops.print_status != nullptr
                                                                     : ops.status_change != nullptr;
    if (!has_slot) {
        send_text(*conn, ipc_error_frame("the handler takes no such request"));
        return;
    }

    const uint64_t seq = ++conn->requests;
    const uint32_t req_id = open_request(state, seq);
    void* const context = conn.get();
    switch (request.kind) {
    case ipc_request_kind::request:
        ops.on_request(context, seq, req_id, request.number, request.payload.c_str());
        break;
    case ipc_request_kind::status:
        print_req_id = req_id;
        print_slot = state.slot;
        ops.print_status(context, seq, req_id);
        print_req_id = 0;
        print_slot = nullptr;
        break;
    case ipc_request_kind::change:
        ops.status_change(context, seq, req_id, request.number);
        break;
    }
    if (!close_request(*state.slot)) send_text(*conn, ipc_error_frame("the handler sent no reply"));
}

// False when the connection must end here: the line looks like HTTP, or
// its answer could not be sent.
bool serve_line(connection_state& state, std::string_view line) {
    const std::shared_ptr<connection>& conn = state.conn;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ipc_looks_like_http(line)) {
        registry_report("closed a connection that spoke HTTP: " + registry_quoted(line));
        return false;
    }
    ipc_request request;
    std::string reason;
    if (ipc_parse_request(line, &request, &reason)) serve_request(state, request);
    else send_text(*conn, ipc_error_frame(reason));
    return !conn->broken.load();
}

// Reads request lines until the client leaves, speaks HTTP or completes no
// line within the idle timeout. The timeout runs from the last complete
// line, so a client cannot hold its thread by sending a byte now and then.
void serve_lines(connection_state& state) {
    const std::shared_ptr<connection>& conn = state.conn;
    std::string buffer;
    bool discarding = false;  // the rest of a line that was too long
    char chunk[4096];
    steady_deadline deadline = deadline_after_ms(idle_timeout_ms);
    for (bool open = true; open && !conn->broken.load();) {
        const long got = ipc_receive(conn->socket, chunk, sizeof chunk, deadline_ms_left(deadline));
        if (got == IPC_RECEIVE_TIMEOUT) {
            registry_report("closed a connection that completed no request line within " +
                            std::to_string(idle_timeout_ms) + " ms");
            break;
        }
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end; open && (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            deadline = deadline_after_ms(idle_timeout_ms);
            if (discarding) {
                discarding = false;
                continue;
            }
            open = serve_line(state, std::string_view(buffer.data() + start, end - start));
        }
        buffer.erase(0, start);
        if (open && buffer.size() > IPC_MAX_LINE) {
            if (!discarding) {
                // What a too long line begins with still tells HTTP apart.
                if (ipc_looks_like_http(std::string_view(buffer).substr(0, IPC_MAX_LINE))) {
                    registry_report("closed a connection that spoke HTTP: " + registry_quoted(buffer));
                    break;
                }
                send_text(*conn, ipc_error_frame("line too long"));
            }
            discarding = true;
            buffer.clear();
        }
    }
}

}  // namespace

void connections_read_settings() {
    idle_timeout_ms = configured_idle_timeout();
}

void connections_serve(ipc_socket s) {
    connection_state state;
    state.conn = std::make_shared<connection>(s);
    if (take_slot(state)) {
        serve_lines(state);
        give_back_slot(state);
    }
}

namespace {

// status_output's work on its arguments, which the caller starts and ends.
int add_output(uint32_t req_id, const char* tag, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return -1;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    const std::string frame = ipc_output_frame(tag ? tag : "", text);

    request_slot& slot = *print_slot;
    std::lock_guard<std::mutex> lock(slot.mutex);
    // After the reply the run status has gone out already.
    if (slot.req_id != req_id || slot.replied) return -1;
    slot.outputs += frame;
    return 0;
}

}  // namespace

extern "C" int status_output(const char* tag, const char* format, ...) {
    const uint32_t req_id = print_req_id;
    if (req_id == 0 || !format) return -1;
    va_list args;
    va_start(args, format);
    int result = -1;
    try {
        result = add_output(req_id, tag, format, args);
    } catch (...) {
        // Out of memory for the text: it is left out of the print.
    }
    va_end(args);
    return result;
}

extern "C" int handle_zem_status_change_default(void* conn, uint64_t seq, uint32_t req_id,
                                                int32_t) {
    // A module without a status-change handler of its own has nothing to
    // change: the change is acknowledged and ignored.
    return ipc_endpoint_reply(conn, seq, req_id, 0, "", 0);
}

namespace {

int send_reply(void* conn, uint64_t seq, uint32_t req_id, int code,
                                  const char* text, int32_t length) {
    if (length < 0 || static_cast<size_t>(length) > REPLY_MAX_TEXT || (length > 0 && !text)) return -1;
    std::shared_ptr<connection> target;
    std::string frames;
    request_slot* const slot = slot_of(req_id);
    if (!slot) return -1;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        // The context is only compared, never followed, until it names a
        // waiting request: a stale or made-up one cannot reach a connection.
        if (slot->req_id != req_id || !slot->conn || slot->conn.get() != conn ||
            slot->seq != seq || slot->replied) {
            return -1;
        }
        slot->replied = true;
        target = slot->conn;
        frames = std::move(slot->outputs);
    }
    frames += ipc_reply_frame(code, std::string_view(text ? text : "", static_cast<size_t>(length)));
    return send_text(*target, frames) ? 0 : -1;
}

}  // namespace

extern "C" int ipc_endpoint_reply(void* conn, uint64_t seq, uint32_t req_id, int code,
                                  const char* text, int32_t length) {
    try {
        return send_reply(conn, seq, req_id, code, text, length);
    } catch (...) {
        // Out of memory for the frame: the reply is not sent.
        return -1;
    }
}
