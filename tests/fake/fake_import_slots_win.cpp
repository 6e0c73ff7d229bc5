// Callers on Windows take the address of handle_zem_status_change_default
// from its import slot, as they would from libipc_handler.dll's import
// table; linked statically in the DLL's place, the fake fills that slot with
// its own function. This file is built as the library is (not importing), so
// the address taken here is the function's own.
#include "libipc_handler.h"

extern "C" {
decltype(&handle_zem_status_change_default) __imp_handle_zem_status_change_default =
    &handle_zem_status_change_default;
}
