#include "agent_location.h"

#include "agent_root.h"
#include "agent_path.h"
#include "command_table.h"
#include "wire_address.h"
#include "os_process.h"
#include "agent_log_follower.h"
#include "agent_log_record.h"

agent_location agent_locate(const agent_hints& hints) {
    agent_location where;
    where.root = !hints.root_option.empty() ? hints.root_option : hints.default_root;
    if (!hints.socket_option.empty()) {
        where.address = hints.socket_option;
        where.address_origin = "given by --socket";
    } else if (hints.root_option.empty() && !hints.endpoint_setting.empty()) {
        where.address = hints.endpoint_setting;
        where.address_origin = "set by ";
        where.address_origin += IPC_ENDPOINT_SETTING;
    } else {
        where.address = ipc_endpoint_address_for_root(where.root);
        where.address_origin = "the endpoint of that root";
    }
    where.log_path = module_log_path_for_root(where.root);
    return where;
}

agent_location agent_of_process(const tbctl_options& options) {
    agent_hints hints;
    hints.root_option = options.root;
    hints.socket_option = options.socket;
    hints.endpoint_setting = environment_setting(IPC_ENDPOINT_SETTING);
    hints.default_root = agent_root();
    return agent_locate(hints);
}
