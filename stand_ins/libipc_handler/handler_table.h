// The handler table: the tables that modules registered (reg_ipc_handler),
// by name. Each connection serves from a copy of its own, renewed only when
// the table has changed, so that serving a request shares no lock with
// other connections.
#ifndef IPC_HANDLER_HANDLER_TABLE_H
#define IPC_HANDLER_HANDLER_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "libipc_handler.h"

// One connection's copy of the handler table. It is renewed when it is read
// after a registration came or went; until then it needs no lock.
class handler_table_copy {
public:
    // True with the table registered under `name` in *ops; false when
    // there is none.
    bool find(const std::string& name, ipc_handler_ops* ops);

private:
    uint64_t version_ = UINT64_MAX;
    std::map<std::string, ipc_handler_ops, std::less<>> handlers_;
};

#endif
