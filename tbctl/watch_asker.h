// tbctl watch's exchanges, each made on a thread of its own that lives as
// long as the watch, so that a stop asked for while an answer is pending
// (against an endpoint that accepts and then stays silent, the whole of
// --timeout) is seen at once: the watch ends without waiting for it.
#ifndef TBCTL_WATCH_ASKER_H
#define TBCTL_WATCH_ASKER_H

#include <functional>

#include "watch_loop.h"

struct watch_asker;

// Starts the thread that runs `exchange` each time it is asked to.
watch_asker* watch_asker_start(std::function<watch_exchange()> exchange);

// Has the thread make one exchange and waits for it, looking at
// `stop_requested` every `poll_ms`. True with its result in *out; false
// when a stop came first: the exchange is then still pending, and the
// asker can only be left behind by ending the process.
bool watch_asker_ask(watch_asker* asker, const std::function<bool()>& stop_requested, int poll_ms,
                     watch_exchange* out);

// Whether an exchange is pending: one that a stop left behind.
bool watch_asker_pending(const watch_asker* asker);

// Ends the thread and frees the asker; only when no exchange is pending.
void watch_asker_end(watch_asker* asker);

#endif
