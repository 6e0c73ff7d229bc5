#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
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

std::string give_to_root(const fs::path& path) {
    if (geteuid() != 0) return "handing a file to root needs root";
    return lchown(path.c_str(), 0, 0) == 0 ? "" : failed("lchown");
}

std::string give_tree_to_nobody(const fs::path& folder) {
    if (std::string why = give_to_nobody(folder); !why.empty()) return why;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (std::string why = give_to_nobody(it->path()); !why.empty()) return why;
    }
    return error ? "cannot walk " + folder.string() + ": " + error.message() : "";
}

std::string run_as_nobody(const std::function<std::string()>& work, std::string* said) {
    if (geteuid() != 0) return "becoming nobody needs root";
    int ends[2];
    if (pipe(ends) != 0) return failed("pipe");
    const pid_t child = fork();
    if (child < 0) return failed("fork");
    if (child == 0) {
        close(ends[0]);
        std::string result;
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            result = failed("becoming nobody");
        } else {
            result = work();
        }
        for (size_t done = 0; done < result.size();) {
            const ssize_t written = write(ends[1], result.data() + done, result.size() - done);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        _exit(0);
    }
    close(ends[1]);
    said->clear();
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said->append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // It ran: a crash is a result the test is to see, not a reason to skip.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) *said += "the child as nobody did not end normally";
    return "";
}

std::string plant_folder_open_to_everyone(const fs::path& folder) {
    fs::create_directories(folder);
    return set_mode(folder, 0777);
}

const char* open_to_everyone_fault() { return "has mode 0777"; }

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
