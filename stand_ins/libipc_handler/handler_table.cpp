// The handler table. Handlers are kept by name, each as a copy of the table
// it was registered with, together with the module that registered it, so
// that unreg_ipc_handler can tell whose registration to remove without
// being told.
#include "handler_table.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "listener.h"
#include "platform.h"
#include "registry_report.h"
#include "text_name.h"

namespace {

struct registration {
    ipc_handler_ops ops;
    const void* owner;
};

// The table is never destroyed: connection threads may still be serving
// while the process runs its exit handlers.
std::mutex registry_mutex;
auto& registrations = *new std::map<std::string, registration, std::less<>>;

// Changes whenever registrations change, under registry_mutex, so that a
// connection knows when its copy of the table is out of date.
std::atomic<uint64_t> registrations_version{0};

}  // namespace

bool handler_table_copy::find(const std::string& name, ipc_handler_ops* ops) {
    if (registrations_version.load() != version_) {
        std::lock_guard<std::mutex> lock(registry_mutex);
        handlers_.clear();
        for (const auto& [handler, entry] : registrations) handlers_.emplace(handler, entry.ops);
        version_ = registrations_version.load();
    }
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    *ops = it->second;
    return true;
}

namespace {

// `owner` is the module that asked: the registration leaves with it.
int32_t register_handler(const char* name, const ipc_handler_ops* ops, const void* owner) {
    if (!name || !ops || !text_is_name(name)) {
        registry_report("refused a registration without a table or a usable name: " +
                        registry_quoted(name ? name : ""));
        return IPC_ERR_INVALID;
    }
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (registrations.count(name)) {
        registry_report(std::string("refused a second registration of ") + name);
        return IPC_ERR_NAME_TAKEN;
    }
    if (!listener_open()) return IPC_ERR_ENDPOINT;
    registrations.emplace(name, registration{*ops, owner});
    registrations_version.fetch_add(1);
    return 0;
}

}  // namespace

extern "C" int32_t reg_ipc_handler(const char* name, const ipc_handler_ops* ops) {
    const void* owner = ipc_module_of(__builtin_return_address(0));
    try {
        return register_handler(name, ops, owner);
    } catch (...) {
        // Out of memory for the table or the endpoint: nothing registered.
        return IPC_ERR_ENDPOINT;
    }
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
    if (removed > 0) registrations_version.fetch_add(1);
    return removed > 0 ? 0 : -1;
}

extern "C" int ipc_registered_ops(const char* name, ipc_handler_ops* out) {
    if (!name || !out) return -1;
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto it = registrations.find(std::string_view(name));
    if (it == registrations.end()) return -1;
    *out = it->second.ops;
    return 0;
}
