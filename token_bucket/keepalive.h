// The module's liveness: the keepalive resource, the registration
// "token_bucket" with the agent's liveness registry, and the heartbeat.
#ifndef TOKEN_BUCKET_KEEPALIVE_H
#define TOKEN_BUCKET_KEEPALIVE_H

extern "C" {
// Loads the keepalive resource, registers the module, makes the first
// liveness update and arms the heartbeat: 0, or -1 (logged) when the
// resource or the registration fails. A heartbeat that cannot be armed is
// logged and still gives 0.
int token_bucket_keepalive_init(void);

// The heartbeat timer callback: one liveness update, then the next arming.
void module_time_update_timer(void* unused);
}

#endif
