// libzemipc in the recording fake: the replies, checked against the request
// being served on the replying thread.
#include "fake_journal.h"

using namespace fake_detail;

// Records a reply's context, code and length, then checks it against the delivery the calling
// thread is serving; a breach is noted as misuse and the call still goes on to its scripted
// answer.
extern "C" int zem_ipc_response(void* conn, uint64_t seq, uint32_t req_id, int code,
                                const char* text, int32_t length) {
    recorded_call recorded = begin_call("zem_ipc_response");
    fake_call& call = recorded.call;
    call.context = {conn, seq, req_id};
    call.code = code;
    call.length = length;
    if (!text || length < 0) {
        add_misuse("zem_ipc_response: no text or a negative length");
    } else {
        // The length alone bounds the copy, so the text needs no terminator; length 0 gives an
        // empty reply_text.
        call.reply_text.assign(text, static_cast<size_t>(length));
    }
    delivery* serving = current_delivery();
    if (!serving) {
        add_misuse("zem_ipc_response: no request is being served on this thread");
    } else {
        if (++serving->replies > 1) add_misuse("zem_ipc_response: a second reply to one request");
        if (!(call.context == serving->context)) {
            add_misuse("zem_ipc_response: the context differs from the request's");
        }
    }
    return answer_scripted(recorded);
}
