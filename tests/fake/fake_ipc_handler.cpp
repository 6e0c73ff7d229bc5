// libipc_handler in the recording fake: the handler registry, which keeps
// its own copy of each table and delivers requests and prints on the test's
// thread, and the run-status output of the print being served.
#include <map>

#include "fake_journal.h"

using namespace fake_detail;

namespace {

// Guarded by the fake's lock.
struct ipc_state {
    // Keyed by handler name. The transparent comparator lets fake_ipc_handler look up a
    // string_view without building a string first.
    std::map<std::string, ipc_handler_ops, std::less<>> handlers;
    // Incremented before use, so the first delivery is request 1. That leaves 0 free for new_call
    // to mark entries made outside any delivery.
    uint64_t deliveries = 0;
};

ipc_state& ipc() {
    static ipc_state* instance = new ipc_state;
    return *instance;
}

// Values a handler cannot mix up, cut short or sign-extend without it
// showing: a connection of its own per request, a sequence number beyond 32
// bits and a request id with its top bit set.
fake_request_context fresh_context(uint64_t request) {
    // Every value is derived from the request number, so a test can tell which delivery a value
    // came from. Request 1 gives conn 0x7e5c0040, seq 0xa50000000001 and req_id 0x80000001. The
    // connection is only a number cast to a pointer, so it must not be dereferenced.
    fake_request_context context;
    context.conn = reinterpret_cast<const void*>(uintptr_t{0x7e5c0000} + request * 0x40);
    context.seq = (uint64_t{0xa5} << 40) + request;
    context.req_id = 0x80000000u + static_cast<uint32_t>(request);
    return context;
}

// Plays the host's part for one request or print: makes the delivery current on this thread,
// journals it, calls the handler directly, then picks out of the journal what the handler did. It
// takes the fake's lock only in short steps, because the handler calls back into services that
// lock it.
fake_ipc_answer deliver(std::string_view name, bool is_print, int32_t cmd, const char* payload) {
    fake_ipc_answer answered;
    // A copy of the table, so the handler may register or unregister while it runs without pulling
    // the slots from under this call.
    const auto ops = fake_ipc_handler(name);
    // An unknown name, or a table without the slot needed, answers with delivered unset. No
    // request number is used up and nothing is journalled.
    if (!ops || (is_print ? ops->print_status == nullptr : ops->on_request == nullptr)) {
        return answered;
    }
    delivery serving;
    serving.request = with_lock([] { return ++ipc().deliveries; });
    serving.context = fresh_context(serving.request);
    serving.is_print = is_print;
    answered.delivered = true;
    answered.request = serving.request;
    answered.context = serving.context;

    // Saved and put back afterwards, so a handler or hook that triggers another delivery on this
    // thread returns to its own. The pointer refers to a local of this function and must not stay
    // current after it returns.
    delivery* const outer = current_delivery();
    set_current_delivery(&serving);
    // Made after the delivery became current, since new_call reads the request number from there.
    fake_call delivered = new_call(is_print ? "fake:ipc_print" : "fake:ipc_request");
    delivered.handler_name = std::string(name);
    delivered.context = serving.context;
    if (!is_print) {
        delivered.cmd = cmd;
        // A null payload leaves the field unset, which keeps it distinct from an empty one.
        if (payload) delivered.payload = payload;
    }
    // Recorded before the handler runs, which makes it the first journal entry with this request
    // number. The loop below relies on that to skip it.
    finish_call(std::move(delivered));
    void* const conn = const_cast<void*>(serving.context.conn);
    answered.result = is_print
                          ? ops->print_status(conn, serving.context.seq, serving.context.req_id)
                          : ops->on_request(conn, serving.context.seq, serving.context.req_id, cmd,
                                            payload);
    set_current_delivery(outer);
    // The handler has to reply before it returns: the count lives in this frame and is read once,
    // here.
    if (serving.replies == 0) {
        add_misuse(std::string(is_print ? "print_status" : "on_request") + " of \"" +
                   std::string(name) + "\" returned without a reply");
    }

    bool first = true;
    // Walks a snapshot, without holding the lock. Entries from other threads or from a nested
    // delivery carry a different request number and are passed over.
    for (const fake_call& call : fake_journal()) {
        if (call.request != serving.request) continue;
        if (first) {  // the delivery's own entry
            first = false;
            continue;
        }
        answered.records.push_back(call);
        if (call.name == "zem_ipc_response") answered.replies.push_back(call);
        if (call.name == "status_output") answered.status.push_back(call);
        if (call.name == "error_output") answered.logs.push_back(call);
    }
    return answered;
}

}  // namespace

// ============================================================ test API

std::optional<ipc_handler_ops> fake_ipc_handler(std::string_view name) {
    // The return type is spelled out because nullopt and the table have different types, which a
    // lambda cannot deduce as one.
    return with_lock([&]() -> std::optional<ipc_handler_ops> {
        const auto it = ipc().handlers.find(name);
        if (it == ipc().handlers.end()) return std::nullopt;
        return it->second;
    });
}

fake_ipc_answer fake_ipc_request(std::string_view name, int32_t cmd, const char* payload) {
    return deliver(name, false, cmd, payload);
}

fake_ipc_answer fake_ipc_print(std::string_view name) { return deliver(name, true, 0, nullptr); }

// ============================================================ libipc_handler

extern "C" int32_t reg_ipc_handler(const char* name, const ipc_handler_ops* ops) {
    recorded_call recorded = begin_call("reg_ipc_handler");
    recorded.call.handler_name = text_of(name);
    recorded.call.table = ops;
    if (ops) recorded.call.slots = *ops;
    // The lock is already held inside, so misuses go through add_misuse_locked; add_misuse would
    // lock the same mutex again.
    with_lock([&] {
        if (!name || !ops) {
            add_misuse_locked("reg_ipc_handler: no name or no table");
        } else if (!recorded.failure) {
            // Registering a name again replaces its table. A scripted failure leaves the registry
            // as it was.
            ipc().handlers[name] = *ops;
        }
    });
    return answer_scripted(recorded);
}

extern "C" int unreg_ipc_handler(void) {
    recorded_call recorded = begin_call("unreg_ipc_handler");
    with_lock([] { ipc().handlers.clear(); });
    return answer_scripted(recorded);
}

extern "C" int status_output(const char* tag, const char* format, ...) {
    recorded_call recorded = begin_call("status_output");
    fake_call& call = recorded.call;
    call.tag = text_of(tag);
    call.format = text_of(format);
    va_list args;
    va_start(args, format);
    call.text = format_text(format, args);
    va_end(args);
    // The call itself names no connection, so the context is taken from the print this thread is
    // serving. Output from another thread finds no delivery and counts as a misuse.
    const delivery* serving = current_delivery();
    if (serving && serving->is_print) {
        call.context = serving->context;
    } else {
        add_misuse("status_output: outside a run-status print");
    }
    // Lets a test check whether the plug-in printed while holding one of its own mutexes.
    call.mutexes_held = mutexes_held_here();
    return answer_scripted(recorded);
}

extern "C" int handle_zem_status_change_default(void* conn, uint64_t seq, uint32_t req_id,
                                                int32_t status) {
    recorded_call recorded = begin_call("handle_zem_status_change_default");
    recorded.call.context = {conn, seq, req_id};
    recorded.call.status = status;
    return answer_scripted(recorded);
}
