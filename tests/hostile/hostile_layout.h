// What a hostile neighbour plants in the agent's root, and what the tests
// look at afterwards. Where the system has no such thing, or this process
// may not make it, the planting says so and the test skips with the reason.
#ifndef TESTS_HOSTILE_HOSTILE_LAYOUT_H
#define TESTS_HOSTILE_HOSTILE_LAYOUT_H

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

// Each plant: empty when done, else why it cannot be done here.
std::string plant_symlink(const fs::path& at, const fs::path& target);
std::string plant_fifo(const fs::path& at);
// A device node that reads zeros without end, as /dev/zero is.
std::string plant_zero_device(const fs::path& at);
// Hands `path` (itself, never what it links to) to the user nobody.
std::string give_to_nobody(const fs::path& path);
std::string set_mode(const fs::path& path, unsigned mode);
// Makes the folder `folder` (made when missing) one that every user may
// write in: mode 0777 on POSIX, an access list that lets Everyone write on
// Windows. What the folder rule says of such a folder follows its name.
std::string plant_folder_open_to_everyone(const fs::path& folder);
const char* open_to_everyone_fault();
// Hands `path` (itself) back to root.
std::string give_to_root(const fs::path& path);
// Hands `folder` and everything in it to nobody, as a per-user install is
// its user's.
std::string give_tree_to_nobody(const fs::path& folder);
// Runs `work` in a child process that has become nobody, as a per-user
// agent and its tools run, and waits for it: empty when it ran, with what
// `work` gave in *said; else why it could not run.
std::string run_as_nobody(const std::function<std::string()>& work, std::string* said);

long long this_process_id();
// Whether the IPC endpoint is a file in "@/../var/run" (a Unix socket), or
// lives elsewhere (a named pipe).
bool endpoint_in_run_folder();

// The permission bits of `path`, without following a link; -1 when unknown.
int mode_of(const fs::path& path);
// Sets the process's umask; false where there is none. *before gets the old one.
bool set_umask(unsigned mask, unsigned* before);

// A file's content and time of last change, to tell that nothing wrote it.
struct file_print {
    bool exists = false;
    std::string content;
    fs::file_time_type written{};
    bool operator==(const file_print&) const = default;
};
file_print print_of(const fs::path& path);

// The names in a folder, sorted; empty for none or no folder.
std::string listing_of(const fs::path& folder);

// Runs `call` on a thread of its own and waits for it at most
// HOSTILE_CALL_BOUND_S seconds, far more than any of these calls takes on
// a loaded machine. False when it has not returned by then: it is left
// blocked, and the test fails.
constexpr int HOSTILE_CALL_BOUND_S = 30;
bool returns_within_bound(const std::function<void()>& call);

#endif
