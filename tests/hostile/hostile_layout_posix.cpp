/*
 * Makes the plants with direct POSIX calls, turning a failure into the call's name and errno's
 * text.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostile_layout.h"

namespace {

constexpr uid_t NOBODY = 65534;

// Call it straight after the failure, before another call can change errno.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string plant_symlink(const fs::path& at, const fs::path& target) {
    return symlink(target.c_str(), at.c_str()) == 0 ? "" : failed("symlink");
}

// The umask is taken off the mode: under 022, 0666 becomes 0644.
std::string plant_fifo(const fs::path& at) { return mkfifo(at.c_str(), 0666) == 0 ? "" : failed("mkfifo"); }

std::string plant_zero_device(const fs::path& at) {
    if (geteuid() != 0) return "making a device node needs root";
    return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 ? "" : failed("mknod");
}

std::string give_to_nobody(const fs::path& path) {
    if (geteuid() != 0) return "handing a file to nobody needs root";
    return lchown(path.c_str(), NOBODY, NOBODY) == 0 ? "" : failed("lchown");
}

std::string set_mode(const fs::path& path, unsigned mode) {
    // chmod follows a link, unlike lchown and lstat here, and ignores the umask.
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? "" : failed("chmod");
}

int mode_of(const fs::path& path) {
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0) return -1;
    // Masks off the file type but keeps the set-id and sticky bits: 040777, an open folder, gives
    // 0777.
    return static_cast<int>(status.st_mode & 07777);
}

bool set_umask(unsigned mask, unsigned* before) {
    *before = umask(static_cast<mode_t>(mask));
    return true;
}

long long this_process_id() { return static_cast<long long>(getpid()); }

bool endpoint_in_run_folder() { return true; }
