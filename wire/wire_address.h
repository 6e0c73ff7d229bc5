// Where the agent's IPC endpoint is found. The registry and its clients (the
// control CLI, tests, benchmarks) derive the address by the same rule, so a
// client started with the agent's root finds the agent without being told
// more.
//
// POSIX: the Unix socket "<root>/../var/run/ipc.sock", with the ".." taken
// away lexically ("/opt/agent/bin" gives "/opt/agent/var/run/ipc.sock").
// Windows: the named pipe "\\.\pipe\zem_ipc-<16 hex digits>", a hash of the
// normalised, lower-cased root, so that two agents installed in different
// folders never meet on one pipe.
#ifndef WIRE_WIRE_ADDRESS_H
#define WIRE_WIRE_ADDRESS_H

#include <string>

// Overrides the derived address on both platforms (a socket path on POSIX,
// a pipe name on Windows).
constexpr const char* IPC_ENDPOINT_SETTING = "ZEM_IPC_ENDPOINT";

// The endpoint address for agent root `agent_root` (the folder "@" stands
// for): a socket path on POSIX, a pipe name on Windows.
std::string ipc_endpoint_address_for_root(const std::string& agent_root);
// The address this process's registry uses: ZEM_IPC_ENDPOINT when set,
// otherwise derived from the agent root that the base library resolves "@"
// to (ZEM_AGENT_ROOT, or the running program's folder; agent_root.h).
std::string ipc_default_endpoint_address();

#endif
