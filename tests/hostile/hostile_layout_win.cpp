// Windows has no FIFOs, device nodes, modes or umask in the file system, and
// the tests have no second user; symbolic links need a privilege that a
// test run does not hold, and Wine makes them as links of its host system.
#include <windows.h>

#include "hostile_layout.h"

std::string plant_symlink(const fs::path&, const fs::path&) {
    return "symbolic links need a privilege the test run does not hold";
}
std::string plant_fifo(const fs::path&) { return "Windows has no FIFO in its file system"; }
std::string plant_zero_device(const fs::path&) { return "Windows has no device nodes in its file system"; }
std::string give_to_nobody(const fs::path&) { return "the test run has no second user"; }
std::string set_mode(const fs::path&, unsigned) { return "Windows files have no mode bits"; }
std::string give_tree_to_nobody(const fs::path&) { return "the test run has no second user"; }
std::string run_as_nobody(const std::function<std::string()>&, std::string*) { return "the test run has no second user"; }
int mode_of(const fs::path&) { return -1; }
bool set_umask(unsigned, unsigned*) { return false; }
long long this_process_id() { return static_cast<long long>(GetCurrentProcessId()); }

bool endpoint_in_run_folder() { return false; }
