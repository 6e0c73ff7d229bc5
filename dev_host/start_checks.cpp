#include "start_checks.h"

#include <cerrno>
#include <cstring>

#include "agent_checked_file.h"
#include "agent_folder.h"
#include "wire_address.h"
#include "wire_client.h"

namespace {

constexpr int CONNECT_TIMEOUT_MS = 2000;
constexpr unsigned PROBE_MODE = 0600;

}  // namespace

bool start_endpoint_served(std::string* detail) {
    const std::string address = ipc_default_endpoint_address();
    control_connection connection;
    std::string why;
    const control_outcome outcome = control_connect(&connection, address, CONNECT_TIMEOUT_MS, &why);
    control_disconnect(&connection);
    if (outcome == control_outcome::answered) {
        *detail = "the endpoint " + address + " answers";
        return true;
    }
    if (outcome == control_outcome::untrusted) {
        *detail = "the endpoint " + address + " is served by " + why;
        return true;
    }
    // Nobody there, or a socket file left behind, which the registry replaces.
    return false;
}

bool start_folder_takes_files(const std::string& folder_path, std::string* reason) {
    agent_folder folder;
    if (!agent_folder_open(folder_path, &folder, reason)) return false;
    intptr_t file = CHECKED_NO_FILE;
    std::string name;
    int error = checked_create_unique(folder, ".dev_host-probe-", PROBE_MODE, &file, &name);
    if (error == 0) {
        error = checked_write_all(file, "\n", 1);
        checked_close(file);
        checked_remove_in(folder, name);
    }
    agent_folder_close(&folder);
    if (error != 0) *reason = "cannot write in the folder " + folder_path + ": " + std::strerror(error);
    return error == 0;
}
