// The POSIX endpoint's locks and its socket file: the folder of mode 0700,
// the socket of mode 0600, the peer's uid checked when another user gets
// that far, a socket file left by a crashed run replaced while a served one
// is kept, and socket paths past the 107 bytes a Unix socket address holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ipc_endpoint.h"
#include "ipc_test_support.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "platform.h"
#include "wire_address.h"
#include "wire_request.h"

namespace {

constexpr uid_t OTHER_USER = 65534;  // nobody

// Counts the requests that got as far as the handler. Some cases compare it with an exact total
// and none resets it, so each counts on starting in a process of its own.
std::atomic<int> requests_served{0};

// Hands back conn, seq and req_id unchanged, since a reply has to name the pending request
// exactly. The 9 is the length of "recv_succ" without its terminator.
int replying_request(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    requests_served.fetch_add(1);
    return zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9);
}

// Registering is also what opens the endpoint, so a case must have its folders, files and settings
// in place before it calls this. The result is returned unchecked because some cases expect
// IPC_ERR_ENDPOINT.
int register_tk_hdl() {
    ipc_handler_ops ops{};
    ops.on_request = replying_request;
    return reg_ipc_handler("tk_hdl", &ops);
}

// lstat describes the path itself, so a symbolic link would not pass for the socket it points to.
// The result holds the file type as well as the permissions. When the call fails, the expectation
// is recorded and 0 comes back, which no S_ISSOCK or S_ISDIR check accepts.
mode_t mode_of(const std::string& path) {
    struct stat status{};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
    return status.st_mode;
}

// The registry's stderr records, written to a file while the case runs.
class stderr_capture {
public:
    // Redirects descriptor 2 itself, so whatever the process writes there is caught, from any
    // thread. The flush comes first so that text already buffered goes to the old target. The
    // process id in the name keeps cases running side by side out of each other's file.
    stderr_capture() : path_(std::filesystem::temp_directory_path() / ("ipc-stderr-" + std::to_string(getpid()))) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int file = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        dup2(file, 2);
        close(file);
    }
    // The order matters: flush while descriptor 2 is still the file, put the saved descriptor
    // back, and only then print, or the text would land in the file just removed. What is printed
    // is the text of the last wait_for, so a capture that never waited shows nothing.
    ~stderr_capture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::filesystem::remove(path_);
        std::fprintf(stderr, "%s", text_.c_str());  // still shown with the test's output
    }
    // A copy would restore and close the same saved descriptor a second time.
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    // The records so far, once `expected` is among them (or the wait ran out).
    std::string wait_for(const std::string& expected) {
        // Reads the whole file afresh about every 10 ms, and at least once. The text comes back
        // even when the wait ran out, so callers still have to search it themselves.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_TIMEOUT_MS);
        do {
            std::ifstream file(path_);
            std::stringstream content;
            content << file.rdbuf();
            text_ = content.str();
            if (text_.find(expected) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return text_;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
    std::string text_;
};

class ipc_endpoint_posix : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = use_fresh_agent_root().string();
        socket_path_ = scratch_ + "/var/run/ipc.sock";
    }
    std::string scratch_;
    std::string socket_path_;
};

TEST_F(ipc_endpoint_posix, the_socket_sits_in_a_folder_of_mode_0700_with_mode_0600) {
    ASSERT_FALSE(std::filesystem::exists(scratch_ + "/var")) << "the folders are made by the registry";
    ASSERT_EQ(register_tk_hdl(), 0);
    EXPECT_EQ(ipc_endpoint_address(), socket_path_);
    const mode_t folder = mode_of(scratch_ + "/var/run");
    EXPECT_TRUE(S_ISDIR(folder));
    // 07777 drops the file type but keeps the set-id and sticky bits: a folder's 040700 becomes
    // 0700, while a stray sticky bit would give 01700 and fail.
    EXPECT_EQ(folder & 07777, 0700u);
    const mode_t socket_file = mode_of(socket_path_);
    EXPECT_TRUE(S_ISSOCK(socket_file));
    EXPECT_EQ(socket_file & 07777, 0600u);
}

TEST_F(ipc_endpoint_posix, a_folder_that_lets_others_in_is_kept_and_reported) {
    std::filesystem::create_directories(scratch_ + "/var/run");
    // An explicit chmod, because the mode create_directories leaves depends on the umask.
    ASSERT_EQ(chmod((scratch_ + "/var/run").c_str(), 0755), 0);
    stderr_capture records;
    ASSERT_EQ(register_tk_hdl(), 0);
    const std::string expected = "libipc_handler: warning: the socket's folder " + scratch_ +
                                 "/var/run has mode 0755 and lets other users in";
    EXPECT_NE(records.wait_for(expected).find(expected), std::string::npos);
    EXPECT_EQ(mode_of(scratch_ + "/var/run") & 07777, 0755u) << "a folder that exists is not the registry's to change";
    EXPECT_EQ(mode_of(socket_path_) & 07777, 0600u);
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
}

TEST_F(ipc_endpoint_posix, a_socket_file_left_by_a_crashed_run_is_replaced) {
    // Served once, and closed without removing its file: what a registry
    // that died leaves behind.
    std::string error;
    // The listener goes straight to the close; had listening failed, the next line would find the
    // reason in error.
    ipc_close_listener(ipc_listen_local(socket_path_, &error));
    ASSERT_EQ(error, "");
    ASSERT_TRUE(S_ISSOCK(mode_of(socket_path_)));
    // Shows the file is really stale before the registry meets it: a socket is there, yet
    // connecting fails as it does when nobody listens.
    EXPECT_EQ(ipc_connect_local(socket_path_, 1000, &error), IPC_NO_SOCKET);
    EXPECT_TRUE(ipc_nobody_listens(error)) << error;

    ASSERT_EQ(register_tk_hdl(), 0);
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
}

TEST_F(ipc_endpoint_posix, a_served_socket_is_kept_and_the_registration_says_why_it_failed) {
    std::string error;
    // This test holds the rival listener itself, open until the end of the case, so the address is
    // in use when the registration tries it.
    const ipc_socket other = ipc_listen_local(socket_path_, &error);
    ASSERT_NE(other, IPC_NO_SOCKET) << error;
    {
        stderr_capture records;
        EXPECT_EQ(register_tk_hdl(), IPC_ERR_ENDPOINT);
        const std::string expected = "libipc_handler: cannot open the endpoint at " + socket_path_ +
                                     ": another process already serves at " + socket_path_ + "\n";
        EXPECT_NE(records.wait_for(expected).find(expected), std::string::npos);
    }
    // The other endpoint still serves its own clients.
    ipc_test_client client(socket_path_);
    std::string accept_error;
    // The client has already connected: the kernel queues it until it is accepted, so one thread
    // can play both ends. Accepting first would leave nobody to connect.
    const ipc_socket accepted = ipc_accept_local(other, &accept_error);
    EXPECT_NE(accepted, IPC_NO_SOCKET) << accept_error;
    ipc_close(accepted);
    ipc_close_listener(other);
}

TEST_F(ipc_endpoint_posix, a_file_that_is_not_a_socket_is_left_alone) {
    std::filesystem::create_directories(scratch_ + "/var/run");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registration looks at the path.
    std::ofstream(socket_path_) << "not a socket";
    stderr_capture records;
    EXPECT_EQ(register_tk_hdl(), IPC_ERR_ENDPOINT);
    EXPECT_NE(records.wait_for("is not a socket").find(socket_path_ + " exists and is not a socket"),
              std::string::npos);
    std::ifstream kept(socket_path_);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "not a socket");
}

TEST_F(ipc_endpoint_posix, serves_at_a_path_longer_than_a_socket_address_holds) {
    // Grows the root 19 bytes at a time to at least twice sun_path, which is 216 where that holds
    // 108: a root of 40 bytes ends at 230. The folder alone is then too long, not just the full
    // path.
    std::string root = scratch_;
    while (root.size() < 2 * sizeof(sockaddr_un{}.sun_path)) root += "/a_folder_deep_down";
    // Has to precede the registration, which settles the address. socket_path_ still names the old
    // root, so the case works with address from here on.
    set_environment("ZEM_AGENT_ROOT", root + "/bin");
    ASSERT_EQ(register_tk_hdl(), 0);
    const std::string address = ipc_endpoint_address();
    EXPECT_EQ(address, root + "/var/run/ipc.sock");
    EXPECT_TRUE(S_ISSOCK(mode_of(address)));
    ipc_test_client control(address);
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
}

// What the child of the next case saw, as its exit status.
enum other_user_outcome {
    // These travel as an exit status, so they must fit in eight bits.
    kept_out = 10,      // could not connect
    got_in = 11,        // connected and got an answer
    cut_off = 12,       // connected, got nothing, and the end
    no_user_change = 13,
};

// Forks a child that becomes OTHER_USER and asks for a request at `address`.
int as_other_user(const std::string& address) {
    // The child leaves through _exit on every path, so it never returns into the test, runs no
    // destructors and does not flush output buffers copied from the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // it.
        if (setgid(OTHER_USER) != 0 || setuid(OTHER_USER) != 0) _exit(no_user_change);
        std::string error;
        const ipc_socket s = ipc_connect_local(address, 5000, &error);
        if (s == IPC_NO_SOCKET) _exit(kept_out);
        const char request[] = "REQUEST tk_hdl 1\n";
        // The result is ignored because a refused peer may find the connection closed already; the
        // receive below decides. The size leaves out the terminator, so 17 bytes go out.
        ipc_send_all(s, request, sizeof request - 1);
        char byte = 0;
        const long got = ipc_receive(s, &byte, 1, CLIENT_TIMEOUT_MS);
        _exit(got > 0 ? got_in : cut_off);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches none of the outcomes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ipc_endpoint_posix, another_user_is_kept_out_by_the_folder_and_then_by_the_peer_check) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user (uid " << OTHER_USER << ")";
    // Passing through a folder takes its search bit, so each one above the scratch folder is
    // checked: for /tmp/a/b that is /tmp/a, then /tmp. If one of them shut the user out, kept_out
    // below would prove nothing about the socket's own folder.
    for (std::filesystem::path folder = std::filesystem::path(scratch_).parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
        if ((mode_of(folder.string()) & S_IXOTH) == 0) {
            GTEST_SKIP() << folder << " keeps other users out already; set TMPDIR to a folder they can pass";
        }
    }
    ASSERT_EQ(register_tk_hdl(), 0);
    // The scratch folder lets the other user through to the socket's folder.
    ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
    EXPECT_EQ(as_other_user(socket_path_), kept_out) << "the folder of mode 0700 is the first lock";

    // With the folder and the socket opened up, the uid check still refuses.
    ASSERT_EQ(chmod((scratch_ + "/var/run").c_str(), 0777), 0);
    // On Linux, connecting takes write permission on the socket file, so 0600 would stop the user
    // before the uid check.
    ASSERT_EQ(chmod(socket_path_.c_str(), 0666), 0);
    stderr_capture records;
    EXPECT_EQ(as_other_user(socket_path_), cut_off) << "a refused peer gets nothing";
    const std::string expected = "libipc_handler: refused a client of another user: uid " + std::to_string(OTHER_USER);
    EXPECT_NE(records.wait_for(expected).find(expected), std::string::npos);
    // Rules out that the request was run and only its answer withheld.
    EXPECT_EQ(requests_served.load(), 0);

    // This user is still served.
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
}

TEST_F(ipc_endpoint_posix, a_connection_that_speaks_http_is_reported_once) {
    ASSERT_EQ(register_tk_hdl(), 0);
    stderr_capture records;
    {
        ipc_test_client browser;
        browser.send("POST /ipc HTTP/1.1\r\nHost: localhost\r\nContent-Length: 17\r\n\r\nREQUEST tk_hdl 1\n");
        EXPECT_TRUE(browser.closed_by_endpoint());
    }
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
    const std::string report = "libipc_handler: closed a connection that spoke HTTP: \"POST /ipc HTTP/1.1\"\n";
    const std::string text = records.wait_for(report);
    EXPECT_NE(text.find(report), std::string::npos) << text;
    EXPECT_EQ(text.find("spoke HTTP"), text.rfind("spoke HTTP")) << "one record for the connection: " << text;
    EXPECT_EQ(requests_served.load(), 1) << "only the request of the second client";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ADDRESS_SPACE_REDUCIBLE = false;  // the sanitizers reserve far more than they use
#else
constexpr bool ADDRESS_SPACE_REDUCIBLE = true;
#endif

// The address space this process has mapped now, in bytes.
rlim_t mapped_now() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// A connection that the endpoint cannot start a thread for (no memory for
// its stack, under ulimit -v) is told that, not that there are too many.
TEST_F(ipc_endpoint_posix, a_client_it_has_no_thread_for_is_told_so) {
    if (!ADDRESS_SPACE_REDUCIBLE) GTEST_SKIP() << "a sanitizer's address space cannot be bounded";
    ASSERT_EQ(register_tk_hdl(), 0);
    // Kept open: the stack of a thread that ended would be kept for the next.
    ipc_test_client first;
    ASSERT_EQ(first.ask("REQUEST tk_hdl 1 x").text, "recv_succ");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    // Room for a few small allocations, none for a thread's stack.
    const rlimit bounded{mapped_now() + (1u << 20), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
    std::string told;
    bool closed = false;
    {
        ipc_test_client turned_away;
        told = turned_away.read_line();
        closed = turned_away.closed_by_endpoint();
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(told, std::string("ERROR ") + IPC_NO_THREAD_TEXT);
    EXPECT_TRUE(closed);
    ipc_test_client later;
    EXPECT_EQ(later.ask("REQUEST tk_hdl 1 x").text, "recv_succ") << "the endpoint goes on once it has room";
}

}  // namespace
