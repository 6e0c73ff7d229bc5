// The endpoint's listener: the first registration opens the endpoint, and
// from then on until the process ends it accepts clients and admits each,
// up to IPC_MAX_CONNECTIONS at once, to a thread of its own.
#ifndef IPC_HANDLER_LISTENER_H
#define IPC_HANDLER_LISTENER_H

// Opens the endpoint unless it is open; true when it serves. False, with
// the reason reported, when it cannot. Calls must not overlap: the handler
// table makes them under its own lock.
bool listener_open();

#endif
