// Who serves the endpoint, as the client and tbctl judge it: a server that
// another user started at the address, as in a var/run that others may
// write to, is refused before it hears a byte; our own user's is believed.
// Each server is a child process that serves one connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_root.h"
#include "wire_client.h"
#include "wire_request.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int GENEROUS_MS = 60000;
// Ends a server that no client ever reached, so that no wait is without end.
constexpr unsigned SERVER_LIFETIME_S = 240;

const std::string RECV_SUCC = "REPLY 0 9\nrecv_succ";

struct served_once {
    pid_t pid = -1;
    int report = -1;  // the server's pipe: "listening", then the bytes it received
};

[[noreturn]] void serve_in_child(const std::string& path, uid_t as_user, const std::string& answer, int report) {
    alarm(SERVER_LIFETIME_S);
    if (as_user != geteuid() && (setgroups(0, nullptr) != 0 || setgid(as_user) != 0 || setuid(as_user) != 0)) {
        _exit(10);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) _exit(11);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        _exit(12);
    }
    if (write(report, "L", 1) != 1) _exit(13);
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) _exit(14);
    // At once, as a server out to be believed would: no request is needed. A
    // client that refuses the server may be gone already.
    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    long received = 0;
    char chunk[256];
    for (ssize_t got; (got = recv(client, chunk, sizeof chunk, 0)) > 0;) received += got;
    if (write(report, &received, sizeof received) != sizeof received) _exit(15);
    _exit(0);
}

// A server at `path`, run as `as_user`, listening once this returns.
served_once serve_once(const std::string& path, uid_t as_user, const std::string& answer) {
    served_once server;
    int ends[2];
    if (pipe(ends) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        close(ends[0]);
        serve_in_child(path, as_user, answer, ends[1]);
    }
    close(ends[1]);
    server.report = ends[0];
    char listening = 0;
    EXPECT_EQ(read(server.report, &listening, 1), 1) << "the server did not start listening";
    return server;
}

// The bytes the server received from its one client; waits for its end.
long received_by(served_once* server) {
    if (server->pid <= 0) return -1;
    long received = -1;
    if (read(server->report, &received, sizeof received) != sizeof received) received = -1;
    close(server->report);
    int status = 0;
    waitpid(server->pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "server status " << status;
    return received;
}

struct program_run {
    int status = -1;
    std::string out;
    std::string err;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

program_run run_tbctl(const std::filesystem::path& scratch, const std::string& socket_path) {
    const std::string out_path = (scratch / "stdout").string();
    const std::string err_path = (scratch / "stderr").string();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
        execl(TBCTL_PROGRAM, "tbctl", "--socket", socket_path.c_str(), "--timeout", "60000", "ack",
              static_cast<char*>(nullptr));
        _exit(121);
    }
    program_run run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = file_text(out_path);
    run.err = file_text(err_path);
    return run;
}

// A scratch folder holding "run", a var/run that every user may write to.
class server_identity : public testing::Test {
protected:
    void SetUp() override {
        scratch_ = make_scratch_folder(temporary_folder(), "server_identity");
        ASSERT_FALSE(scratch_.empty());
        std::filesystem::permissions(scratch_, std::filesystem::perms(0755));
        std::filesystem::create_directory(scratch_ / "run");
        std::filesystem::permissions(scratch_ / "run", std::filesystem::perms(01777));
    }
    void TearDown() override { remove_scratch(scratch_); }

    std::string socket_path() const { return (scratch_ / "run" / "ipc.sock").string(); }
    program_run tbctl_ack() const { return run_tbctl(scratch_, socket_path()); }

    std::filesystem::path scratch_;
};

// Starting a server as another user needs root.
class another_users_server : public server_identity {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "not root: cannot start a server as uid " << NOBODY;
        server_identity::SetUp();
    }
};

TEST_F(another_users_server, client_refuses_another_users_server_before_sending) {
    const std::string path = socket_path();
    served_once server = serve_once(path, NOBODY, RECV_SUCC);
    reply_answer answer;
    std::string detail;
    EXPECT_EQ(control_exchange(path, control_status_line("tk_hdl"), GENEROUS_MS, &answer, &detail),
              control_outcome::untrusted);
    EXPECT_NE(detail.find("uid 65534"), std::string::npos) << detail;
    EXPECT_NE(detail.find("pid " + std::to_string(server.pid)), std::string::npos) << detail;
    EXPECT_EQ(received_by(&server), 0);
}

TEST_F(another_users_server, tbctl_refuses_another_users_server_with_exit_3) {
    const std::string path = socket_path();
    served_once server = serve_once(path, NOBODY, RECV_SUCC);
    const program_run result = tbctl_ack();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("tbctl: the endpoint at " + path + " is served by uid 65534", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(", pid " + std::to_string(server.pid) + ", neither this user nor root: "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(received_by(&server), 0);
}

TEST_F(server_identity, tbctl_believes_its_own_users_server_and_escapes_its_text) {
    served_once server = serve_once(socket_path(), geteuid(), "REPLY 0 13\n\x1b[2Jrecv_succ");
    const program_run result = tbctl_ack();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "reply 0: \\x1b[2Jrecv_succ\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(received_by(&server), static_cast<long>(std::string("REQUEST tk_hdl 1\n").size()));
}

}  // namespace
