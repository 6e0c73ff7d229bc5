// The built plug-in on the real stand-ins under hostile conditions: modules
// taking tokens on eight threads while sixteen local clients send good,
// unknown, malformed, oversized and cut-off requests over the real endpoint;
// a log that cannot be written; a settings file that is garbage or no file.
// Nothing asserts how long anything takes: the load runs for a bounded time
// (TB_LOAD_SECONDS, 20 by default) and only what came back is judged.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_loader.h"
#include "process_environment.h"
#include "scratch_root.h"
#include "wire_address.h"
#include "wire_client.h"
#include "wire_request.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(60);
constexpr int ANSWER_TIMEOUT_MS = 30000;
constexpr int TAKERS_PER_BUCKET = 4;
constexpr int CLIENTS = 16;

// Small refills, so that eight takers drain both buckets all the time and
// any token handed out twice would show in the totals.
struct bucket_settings {
    int token_per_second;
    int max_token;
};
constexpr bucket_settings SETTINGS[2] = {{50, 100}, {400, 1000}};

using plugin = plugin_functions;

int load_seconds() {
    const char* text = std::getenv("TB_LOAD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

class hardened_plugin : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Kept short: the endpoint's socket path lives below it. A death
        // test's child makes the same one.
        scratch_ = fs::current_path() / "scratch" / std::to_string(std::hash<std::string>{}(name) % 100000);
        ASSERT_TRUE(make_agent_root_at(scratch_, {"config"})) << scratch_;
        // The load's records are counted in the log afterwards, every one:
        // the log must not rotate and drop its oldest file meanwhile.
        set_environment("ZEM_LOG_MAX_BYTES", "1099511627776");
    }

    void write_settings(const bucket_settings (&settings)[2]) const {
        std::ofstream out(scratch_ / "config" / "cap_log_conf.ini", std::ios::binary);
        out << "[token_bucket]\n";
        for (int type = 0; type < 2; ++type) {
            out << "second_add_token_" << type << " = " << settings[type].token_per_second << "\n";
            out << "max_token_size_" << type << " = " << settings[type].max_token << "\n";
        }
    }

    static plugin load() {
        const std::string path = beside_program(plugin_file_name());
        std::string error;
        void* library = library_open(path, &error);
        EXPECT_NE(library, nullptr) << path << ": " << error;
        plugin p;
        if (!library) return p;
        plugin_functions_of(library, &p);
        return p;
    }

    // Starts the plug-in and waits until bucket 0 answers with a count.
    static plugin start() {
        const plugin p = load();
        EXPECT_NE(p.init, nullptr);
        if (!p.init) return p;
        EXPECT_EQ(p.init(), 0);
        const auto deadline = steady::now() + DEADLINE;
        while (p.count(0) < 0 && steady::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(p.count(0), 0) << "the buckets never went live";
        return p;
    }

    // Polls until bucket `type` holds at least `wanted`; the last count read.
    static int wait_for_count(const plugin& p, int type, int wanted) {
        const auto deadline = steady::now() + DEADLINE;
        int count = p.count(type);
        while (count < wanted && steady::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            count = p.count(type);
        }
        return count;
    }

    std::string address() const { return ipc_endpoint_address_for_root((scratch_ / "bin").string()); }

    // Asks once on a connection of its own.
    reply_answer ask(const std::string& line, control_outcome* outcome) const {
        reply_answer answer;
        std::string detail;
        *outcome = control_exchange(address(), line, ANSWER_TIMEOUT_MS, &answer, &detail);
        return answer;
    }

    std::string log_text() const {
        std::ifstream in(scratch_ / "var" / "log" / "agent" / "token_bucket.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
        return count;
    }

    fs::path scratch_;
};

// What one client thread sent and what came back that should not have.
struct client_tally {
    long requests = 0;  // complete REQUEST lines
    long counts = 0;    // of them command 2
    long prints = 0;    // complete STATUS lines
    long refused = 0;   // malformed and oversized lines answered with ERROR
    long http_closed = 0;
    long cut = 0;
    long busy = 0;      // connections refused at the bound, tried again
    std::vector<std::string> faults;
};

// The bucket texts of a run-status print: each "<type>\nmax_token: M\ntoken:
// T\ntoken_per_second: P\n" with 0 <= T <= M and the file's settings.
bool print_is_sound(const reply_answer& answer, std::string* why) {
    if (answer.outputs.size() != 2) {
        *why = "print with " + std::to_string(answer.outputs.size()) + " outputs";
        return false;
    }
    for (int type = 0; type < 2; ++type) {
        const reply_output& output = answer.outputs[static_cast<size_t>(type)];
        std::istringstream in(output.text);
        int read_type = -1, max_token = -1, token = -1, per_second = -1;
        std::string label1, label2, label3;
        in >> read_type >> label1 >> max_token >> label2 >> token >> label3 >> per_second;
        if (output.tag != "token_bucket" || read_type != type || label1 != "max_token:" ||
            label2 != "token:" || label3 != "token_per_second:" || max_token != SETTINGS[type].max_token ||
            per_second != SETTINGS[type].token_per_second || token < 0 || token > max_token) {
            *why = "bad bucket text: " + output.tag + " \"" + output.text + "\"";
            return false;
        }
    }
    return true;
}

// The endpoint's bound on connections at once: a connection that a loaded
// machine has not finished closing still counts, so a client may meet it.
// That is the endpoint's documented answer, given before any request is read.
bool refused_as_busy(control_outcome outcome, const reply_answer& answer) {
    return outcome == control_outcome::answered && answer.is_error && answer.text == "too many connections";
}

std::string outcome_text(control_outcome outcome, const std::string& detail) {
    return "outcome " + std::to_string(static_cast<int>(outcome)) + " (" + detail + ")";
}

void expect_reply(const reply_answer& answer, control_outcome outcome, int code, const char* text,
                  const std::string& what, client_tally* tally) {
    if (outcome != control_outcome::answered || answer.is_error || answer.code != code ||
        answer.text != text || !answer.outputs.empty()) {
        tally->faults.push_back(what + ": outcome " + std::to_string(static_cast<int>(outcome)) + " code " +
                                std::to_string(answer.code) + " text \"" + answer.text + "\"");
    }
}

// One client: connection after connection, each with a few requests of a
// mix fixed by the client's number, some ending the connection early.
void run_client(const std::string& address, int client, steady::time_point until, client_tally* tally) {
    const std::string oversized = "REQUEST tk_hdl 1 " + std::string(IPC_MAX_LINE + 100, 'x') + "\n";
    const char* const COUNT_PAYLOADS[] = {"0", "1", "2", "7", "abc"};
    const int32_t UNKNOWN_COMMANDS[] = {0, 3, -1};
    unsigned step = static_cast<unsigned>(client) * 7919u;
    while (steady::now() < until) {
        control_connection conn;
        std::string detail;
        if (control_connect(&conn, address, ANSWER_TIMEOUT_MS, &detail) != control_outcome::answered) {
            tally->faults.push_back("connect: " + detail);
            return;
        }
        bool open = true;
        bool busy = false;
        for (int i = 0; i < 6 && open && !busy; ++i) {
            reply_answer answer;
            control_outcome outcome;
            std::string line;
            switch (step++ % 10) {
            case 0:
            case 1:
                control_request_line("tk_hdl", 1, nullptr, &line);
                outcome = control_ask(&conn, line, ANSWER_TIMEOUT_MS, &answer, &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                expect_reply(answer, outcome, 0, "recv_succ", "ack", tally);
                ++tally->requests;
                break;
            case 2:
            case 3: {
                const std::string payload = COUNT_PAYLOADS[step % 5];
                control_request_line("tk_hdl", 2, &payload, &line);
                outcome = control_ask(&conn, line, ANSWER_TIMEOUT_MS, &answer, &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                expect_reply(answer, outcome, 0, "recv_succ", "count " + payload, tally);
                ++tally->requests;
                ++tally->counts;
                break;
            }
            case 4:
                control_request_line("tk_hdl", UNKNOWN_COMMANDS[step % 3], nullptr, &line);
                outcome = control_ask(&conn, line, ANSWER_TIMEOUT_MS, &answer, &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                expect_reply(answer, outcome, 1, "error cmd", "unknown command", tally);
                ++tally->requests;
                break;
            case 5: {
                outcome = control_ask(&conn, control_status_line("tk_hdl"), ANSWER_TIMEOUT_MS, &answer, &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                std::string why;
                if (outcome != control_outcome::answered || answer.is_error || answer.code != 0 ||
                    answer.text != "recv_succ" || !print_is_sound(answer, &why)) {
                    tally->faults.push_back("print: " + why + " " + outcome_text(outcome, detail));
                }
                ++tally->prints;
                break;
            }
            case 6:
            case 7:
                outcome = control_ask(&conn, step % 2 ? "HELLO tk_hdl\n" : oversized, ANSWER_TIMEOUT_MS, &answer,
                                      &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                if (outcome != control_outcome::answered || !answer.is_error) {
                    tally->faults.push_back("a bad line got no ERROR answer: " + outcome_text(outcome, detail));
                }
                ++tally->refused;
                break;
            case 8: {
                // Cut in the middle of a line: the endpoint must drop it.
                const std::string half = "REQUEST tk_hdl 2 ";
                ipc_send_all(conn.socket, half.data(), half.size());
                ++tally->cut;
                open = false;
                break;
            }
            default:
                outcome = control_ask(&conn, "GET / HTTP/1.1\r\n", ANSWER_TIMEOUT_MS, &answer, &detail);
                if ((busy = refused_as_busy(outcome, answer))) break;
                if (outcome != control_outcome::closed) {
                    tally->faults.push_back("HTTP was not closed: " + outcome_text(outcome, detail));
                }
                ++tally->http_closed;
                open = false;
                break;
            }
        }
        if (busy) {
            ++tally->busy;
            control_disconnect(&conn);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (open) {
            // Exactly one answer per request: nothing more may follow.
            char extra[64];
            const long got = ipc_receive(conn.socket, extra, sizeof extra, 20);
            if (got != IPC_RECEIVE_TIMEOUT) tally->faults.push_back("bytes after the last answer");
        }
        control_disconnect(&conn);
    }
}

TEST_F(hardened_plugin, serves_sixteen_bad_and_good_clients_while_eight_modules_take) {
    write_settings(SETTINGS);
    // Before the start: no tick can come before it, however long the start
    // takes on a loaded machine.
    const auto live = steady::now();
    const plugin p = start();
    ASSERT_NE(p.take, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<long long> granted[2] = {0, 0};
    std::atomic<long> bound_breaches{0};
    std::vector<std::thread> takers;
    for (int type = 0; type < 2; ++type) {
        for (int t = 0; t < TAKERS_PER_BUCKET; ++t) {
            takers.emplace_back([&, type, t] {
                const int want = 1 + t % 2;
                for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                    const int got = p.take(type, want);
                    if (got > 0) granted[type].fetch_add(got);
                    if (got != 0 && got != want) bound_breaches.fetch_add(1);
                    if (i % 16 == 0) {
                        const int count = p.count(type);
                        if (count < 0 || count > SETTINGS[type].max_token) bound_breaches.fetch_add(1);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        }
    }

    const auto until = steady::now() + std::chrono::seconds(load_seconds());
    std::vector<client_tally> tallies(CLIENTS);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) clients.emplace_back(run_client, address(), c, until, &tallies[static_cast<size_t>(c)]);
    for (std::thread& client : clients) client.join();
    stop.store(true);
    for (std::thread& taker : takers) taker.join();
    const double live_s = std::chrono::duration<double>(steady::now() - live).count();

    client_tally total;
    for (const client_tally& tally : tallies) {
        total.requests += tally.requests;
        total.counts += tally.counts;
        total.prints += tally.prints;
        total.refused += tally.refused;
        total.http_closed += tally.http_closed;
        total.cut += tally.cut;
        total.faults.insert(total.faults.end(), tally.faults.begin(), tally.faults.end());
    }
    EXPECT_TRUE(total.faults.empty()) << total.faults.size() << " faults, the first: " << total.faults.front();
    EXPECT_GT(total.requests, 0);
    EXPECT_GT(total.prints, 0);
    EXPECT_GT(total.refused, 0);
    EXPECT_GT(total.cut, 0);
    EXPECT_GT(total.http_closed, 0);
    EXPECT_EQ(bound_breaches.load(), 0) << "a take or a count outside 0..max_token";

    // No more tokens than the ticks brought: the buckets start empty, and at
    // most one tick a second has come since the start (one more for a tick
    // that fell between the last take and the reading of the clock).
    for (int type = 0; type < 2; ++type) {
        const double received = SETTINGS[type].token_per_second * (live_s + 2.0);
        EXPECT_LE(static_cast<double>(granted[type].load()), received) << "bucket " << type;
        EXPECT_GT(granted[type].load(), 0) << "bucket " << type;
    }

    // Still serving after all that, once the connections just closed have
    // left the endpoint's bound.
    control_outcome outcome;
    reply_answer after = ask("REQUEST tk_hdl 1\n", &outcome);
    for (int i = 0; i < 100 && refused_as_busy(outcome, after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = ask("REQUEST tk_hdl 1\n", &outcome);
    }
    EXPECT_EQ(outcome, control_outcome::answered);
    EXPECT_EQ(after.text, "recv_succ");

    // One request record per complete request line (the last ack included),
    // one print record per print, one level-3 record per count.
    const std::string log = log_text();
    EXPECT_EQ(occurrences(log, "recv a ipc req, cmd: "), static_cast<size_t>(total.requests + 1));
    EXPECT_EQ(occurrences(log, "print run status"), static_cast<size_t>(total.prints));
    const size_t count_records = occurrences(log, "curr token num : ") + occurrences(log, "get log token num fail");
    EXPECT_EQ(count_records, static_cast<size_t>(total.counts));
}

TEST_F(hardened_plugin, goes_on_without_a_log_it_can_write) {
    // A folder where the log file should be: no user's rights, root's
    // included, let a file be opened there.
    fs::create_directories(scratch_ / "var" / "log" / "agent" / "token_bucket.log");
    write_settings(SETTINGS);
    const plugin p = start();
    ASSERT_NE(p.count, nullptr);
    EXPECT_GE(wait_for_count(p, 0, SETTINGS[0].token_per_second), SETTINGS[0].token_per_second);
    EXPECT_EQ(p.take(0, 1), 1);
    control_outcome outcome;
    const reply_answer answer = ask("REQUEST tk_hdl 2 0\n", &outcome);
    EXPECT_EQ(outcome, control_outcome::answered);
    EXPECT_EQ(answer.text, "recv_succ");
}

enum class broken_settings { garbage, folder };

std::string PrintToString(broken_settings kind) { return kind == broken_settings::garbage ? "garbage" : "folder"; }

class broken_settings_file : public hardened_plugin, public ::testing::WithParamInterface<broken_settings> {};

TEST_P(broken_settings_file, gives_the_built_in_settings) {
    const fs::path file = scratch_ / "config" / "cap_log_conf.ini";
    if (GetParam() == broken_settings::garbage) {
        std::ofstream out(file, std::ios::binary);
        std::string junk;
        for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919 + 13) % 256);
        out << junk;
    } else {
        fs::create_directories(file);
    }
    const plugin p = start();
    ASSERT_NE(p.count, nullptr);
    // The built-in capacity of bucket 0 is 200, reached in two ticks.
    EXPECT_EQ(wait_for_count(p, 0, 200), 200);
    EXPECT_NE(log_text().find("load default config"), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(kinds, broken_settings_file,
                         ::testing::Values(broken_settings::garbage, broken_settings::folder),
                         [](const auto& info) { return PrintToString(info.param); });

}  // namespace
