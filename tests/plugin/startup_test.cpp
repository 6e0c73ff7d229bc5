// The entry, the worker's start-up stages and what a failed stage leaves.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin_test_support.h"
#include "worker.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Drives the plug-in's entry and its worker's start-up on the fake host and compares the journal
// with the expected order: thread, log path, log, settings, one mutex per bucket, first refill
// arming, loop. Hooks set with fake_on_call run inside a service call, which lets a test query the
// buckets halfway through the start-up or hold the worker there. What those hooks touch is static,
// so it outlives the test body, and is atomic or guarded by a mutex, because they run on the
// worker's thread. Failure tests wait for the worker to return before they look at what is left.
const std::string LOG_PATH_TEMPLATE = "@/../var/log/agent/token_bucket";

// Index of the first entry matching `match`, or the journal's size.
template <typename Match>
size_t position(const std::vector<fake_call>& journal, Match match) {
    // A missing entry yields the size, which is no valid index, so a caller must check the
    // position against the size before using it as one.
    return static_cast<size_t>(std::find_if(journal.begin(), journal.end(), match) - journal.begin());
}

size_t position_of(const std::vector<fake_call>& journal, const std::string& name) {
    return position(journal, [&](const fake_call& c) { return c.name == name; });
}

// Asks both buckets through both queries, since readiness belongs to the table as a whole and not
// to one bucket.
void expect_not_ready() {
    EXPECT_EQ(_get_token_bucket(0, 1), TB_ERR_NOT_READY);
    EXPECT_EQ(_get_token_bucket(1, 0), TB_ERR_NOT_READY);
    EXPECT_EQ(_get_curr_token_num(0), TB_ERR_NOT_READY);
    EXPECT_EQ(_get_curr_token_num(1), TB_ERR_NOT_READY);
}

// These are the built-in figures, which apply because the fixture makes loading the settings file
// fail. They must hold after a failed start too.
void expect_default_settings() {
    const token_bucket_settings settings = token_bucket_current_settings();
    EXPECT_EQ(settings.bucket[0].token_per_second, 100);
    EXPECT_EQ(settings.bucket[0].max_token, 200);
    EXPECT_EQ(settings.bucket[1].token_per_second, 25600);
    EXPECT_EQ(settings.bucket[1].max_token, 131027);
}

// The handle that the next query of bucket `type` locks; null when it locks
// nothing.
const void* handle_locked_by_query(int type) {
    // Remembers the journal's length, so that only entries added by the query below are searched
    // and earlier locks are not mistaken for its own.
    const size_t mark = fake_journal().size();
    // The count is dropped; the call is made for the lock it takes.
    _get_curr_token_num(type);
    const std::vector<fake_call> journal = fake_journal();
    for (size_t i = mark; i < journal.size(); ++i) {
        if (journal[i].name == "th_mutex_lock") return journal[i].handle;
    }
    return nullptr;
}

class start_up : public plugin_test {};

TEST_F(start_up, runs_its_stages_in_order_on_the_worker_and_goes_live_before_the_first_tick) {
    static std::atomic<int> count_at_first_arm{12345};
    fake_on_call("cl_timer_start", [](const fake_call&) {
        if (count_at_first_arm.load() == 12345) count_at_first_arm.store(_get_curr_token_num(0));
    });
    start_plugin();
    const std::vector<fake_call> journal = fake_journal();

    const size_t create = position_of(journal, "cl_ev_create_isolated_thread");
    ASSERT_LT(create, journal.size());
    const fake_call& created = journal[create];
    EXPECT_FALSE(created.on_worker);
    EXPECT_EQ(created.routine, fake_address(&token_bucket_thread));
    EXPECT_EQ(created.routine_arg, nullptr) << "routine argument";
    EXPECT_EQ(created.stack_size, 0u) << "stack size";
    EXPECT_EQ(created.flags, 0u) << "creation flags";

    const size_t path = position_of(journal, "dirutils_path_transform");
    ASSERT_LT(path, journal.size());
    EXPECT_EQ(journal[path].path_template, LOG_PATH_TEMPLATE);
    const std::string resolved = std::string(FAKE_AGENT_ROOT) + "/../var/log/agent/token_bucket";
    EXPECT_EQ(journal[path].path_written, resolved);

    const size_t log_open = position_of(journal, "autolog_init");
    ASSERT_LT(log_open, journal.size());
    EXPECT_EQ(journal[log_open].path, resolved) << "the log opens at the resolved path";
    EXPECT_EQ(journal[log_open].max_level, 5);

    const size_t defaults = position(journal, [](const fake_call& c) {
        return c.name == "error_output" && c.level == 2 && c.message == "load default config";
    });
    const size_t mutex0 = position_of(journal, "th_mutex_init");
    size_t mutex1 = mutex0 + 1;
    while (mutex1 < journal.size() && journal[mutex1].name != "th_mutex_init") ++mutex1;
    const size_t first_arm = position_of(journal, "cl_timer_start");
    const size_t loop = position_of(journal, "cl_event_loop");
    ASSERT_LT(loop, journal.size());

    EXPECT_LT(create, path);
    EXPECT_LT(path, log_open);
    EXPECT_LT(log_open, defaults);
    EXPECT_LT(defaults, mutex0);
    EXPECT_LT(mutex0, mutex1);
    EXPECT_LT(mutex1, first_arm);
    EXPECT_LT(first_arm, loop);
    for (size_t i = create + 1; i <= loop; ++i) {
        EXPECT_TRUE(journal[i].on_worker) << fake_describe(journal[i]);
    }

    EXPECT_EQ(journal[first_arm].delay_ms, 1000u);
    EXPECT_EQ(journal[first_arm].callback, fake_address(&token_bucket_refill));
    EXPECT_EQ(journal[first_arm].callback_arg, nullptr);
    EXPECT_EQ(count_at_first_arm.load(), 0) << "the buckets must be live before the first tick is armed";
    ASSERT_LT(mutex1, journal.size());
    // Each bucket into a slot of its own, bucket 0's first, and kept there.
    EXPECT_NE(journal[mutex0].slot, journal[mutex1].slot);
    EXPECT_NE(journal[mutex0].handle_left, nullptr);
    EXPECT_EQ(handle_locked_by_query(0), journal[mutex0].handle_left);
    EXPECT_EQ(handle_locked_by_query(1), journal[mutex1].handle_left);
    EXPECT_EQ(fake_count("th_mutex_init"), 2u);
    EXPECT_EQ(fake_log_count(2, "load default config"), 1u);
    expect_default_settings();

    // Records carry their call site, as a bare file name.
    for (const fake_call& log : fake_logs()) {
        EXPECT_FALSE(log.file.empty());
        EXPECT_EQ(log.file.find_first_of("/\\"), std::string::npos) << log.file;
        EXPECT_GT(log.line, 0);
    }
}

// Holds the worker inside its first stage and shows that the entry returns all the same. If the
// entry waited for its worker, the hook would run into its timeout and set waited_out.
TEST_F(start_up, the_entry_returns_without_waiting_for_the_start_up) {
    static std::mutex gate_mutex;
    static std::condition_variable gate;
    static bool released = false;
    static bool waited_out = false;
    fake_on_call("dirutils_path_transform", [](const fake_call& call) {
        // Only the worker may block here; a call on the test's own thread would keep it from ever
        // reaching the release.
        if (!call.on_worker) return;
        std::unique_lock<std::mutex> lock(gate_mutex);
        // With the predicate, a release that comes before the wait begins is not lost. The wait
        // gives false only if the time ran out with the flag still unset.
        waited_out = !gate.wait_for(lock, FAKE_TIMEOUT, [] { return released; });
    });

    EXPECT_EQ(mox_token_bucket_init(), 0);
    // The worker is held inside its first stage.
    EXPECT_EQ(_get_token_bucket(0, 1), TB_ERR_NOT_READY);
    EXPECT_EQ(fake_count("autolog_init"), 0u);
    {
        // The flag changes under the mutex, so the worker cannot check it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(gate_mutex);
        released = true;
    }
    gate.notify_all();
    // The worker has passed the hook once the loop runs, so waited_out is final when it is read
    // below.
    ASSERT_TRUE(fake_wait_for_event_loop());
    std::lock_guard<std::mutex> lock(gate_mutex);
    EXPECT_FALSE(waited_out) << "the entry waited for its worker";
}

// The log's path as the path service resolves it into the plug-in's
// buffer: the longest that fits is opened whole; one a byte longer the
// service refuses, and the log is opened with no path rather than a cut
// one, the start-up going on.
struct log_path_case {
    const char* name;
    size_t length;  // of the resolved path
    bool fits;
};

void PrintTo(const log_path_case& c, std::ostream* os) { *os << c.name; }

class log_path : public plugin_test, public ::testing::WithParamInterface<log_path_case> {};

TEST_P(log_path, is_opened_whole_or_not_at_all) {
    const log_path_case& c = GetParam();
    const std::string root = agent_root_resolving_to(LOG_PATH_TEMPLATE, c.length);
    const std::string resolved = root + LOG_PATH_TEMPLATE.substr(1);
    ASSERT_EQ(resolved.size(), c.length);
    fake_set_agent_root(root);
    start_plugin();

    std::vector<fake_call> transforms = fake_calls("dirutils_path_transform");
    std::erase_if(transforms, [](const fake_call& call) { return call.path_template != LOG_PATH_TEMPLATE; });
    ASSERT_EQ(transforms.size(), 1u) << fake_journal_tail(20);
    const std::vector<fake_call> opened = fake_calls("autolog_init");
    ASSERT_EQ(opened.size(), 1u);
    expect_whole_or_not_at_all(transforms[0], opened[0].path, resolved, c.fits);
}

INSTANTIATE_TEST_SUITE_P(lengths, log_path,
                         ::testing::Values(log_path_case{"longest_that_fits", 519, true},
                                           log_path_case{"one_byte_too_long", 520, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Queries the buckets from inside each mutex creation. At the second one bucket 0 already has its
// mutex but must still answer not ready, since the buckets go live together.
TEST_F(start_up, until_activation_valid_calls_answer_not_ready) {
    static std::mutex seen_mutex;
    static std::vector<int> seen;
    fake_on_call("th_mutex_init", [](const fake_call&) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        for (int type = 0; type < 2; ++type) {
            seen.push_back(_get_token_bucket(type, 1));
            seen.push_back(_get_token_bucket(type, 0));
            seen.push_back(_get_curr_token_num(type));
        }
    });
    start_plugin();
    std::lock_guard<std::mutex> lock(seen_mutex);
    // Two creations, two buckets and three queries each make 12 answers; fewer would mean that a
    // creation was skipped.
    ASSERT_EQ(seen.size(), 12u);
    for (int answer : seen) EXPECT_EQ(answer, TB_ERR_NOT_READY);
}

struct mutex_failure_case {
    const char* what;
    int failing_call;    // 1: bucket 0's mutex, 2: bucket 1's
    bool leaves_handle;  // the failed call still left a handle in the slot
    DWORD last_error;    // the thread's last error after the failed call
};

void PrintTo(const mutex_failure_case& c, std::ostream* os) { *os << c.what; }

class mutex_failure : public plugin_test,
                      public ::testing::WithParamInterface<mutex_failure_case> {};

// Fails one mutex creation, with or without a handle left behind, and checks what is destroyed, in
// which order, and that the table never goes live.
TEST_P(mutex_failure, rolls_back_ends_the_worker_with_its_last_error_and_stays_not_ready) {
    const mutex_failure_case c = GetParam();
    fake_fail("th_mutex_init", {.call = c.failing_call,
                                .result = -1,
                                .last_error = c.last_error,
                                .leave_handle = c.leaves_handle});
    // The entry reports only that the worker was started, so it answers 0 even though the worker
    // then fails.
    ASSERT_EQ(mox_token_bucket_init(), 0);
    const auto result = fake_wait_for_worker_return();
    ASSERT_TRUE(result.has_value()) << fake_journal_tail(20);
    EXPECT_EQ(*result, c.last_error);

    // Destroyed: the failed bucket's handle if one was left, then each
    // earlier bucket's, from the failed one down to bucket 0.
    const std::vector<fake_call> inits = fake_calls("th_mutex_init");
    ASSERT_EQ(inits.size(), static_cast<size_t>(c.failing_call)) << "creation goes no further";
    std::vector<th_mutex_t> expected;
    // Builds the expected order. With call 2 failing and leaving a handle, bucket 1's comes first,
    // then bucket 0's; without one, only bucket 0's remains. With call 1 failing and no handle,
    // the list is empty.
    for (int call = c.failing_call; call >= 1; --call) {
        const bool has_handle = call == c.failing_call ? c.leaves_handle : true;
        if (has_handle) expected.push_back(const_cast<void*>(inits[call - 1].handle_left));
    }
    for (const th_mutex_t handle : expected) ASSERT_NE(handle, nullptr);
    // Compares the whole list, so a handle destroyed twice, left out or taken in another order
    // fails the test.
    EXPECT_THAT(fake_destroyed_mutexes(), ElementsAreArray(expected));

    EXPECT_EQ(fake_log_count(0, "token_bucket mutex init failed"), 1u);
    const std::vector<fake_call> logs = fake_logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().message, "token_bucket mutex init failed") << "the worker adds no record of its own";
    // With nothing to destroy there is no th_mutex_destroy record, and back() on an empty vector
    // would be undefined.
    if (!expected.empty()) {
        EXPECT_LT(fake_calls("th_mutex_destroy").back().index, logs.back().index)
            << "rolled back before the failure is logged";
    }

    expect_not_ready();
    EXPECT_EQ(fake_count("cl_timer_start"), 0u);
    EXPECT_EQ(fake_count("cl_event_loop"), 0u);
    EXPECT_EQ(fake_count("autolog_deinit"), 0u) << "the log stays open";
    expect_default_settings();
    EXPECT_TRUE(fake_thread_handle_closed(fake_worker_handle())) << "the entry closes the worker's handle";
    // The process goes on: the calls above ran after the worker had ended.
}

INSTANTIATE_TEST_SUITE_P(
    cases, mutex_failure,
    ::testing::Values(mutex_failure_case{"bucket0_no_handle_left", 1, false, 0},
                      mutex_failure_case{"bucket0_handle_left", 1, true, 87},
                      mutex_failure_case{"bucket1_no_handle_left", 2, false, 1450},
                      mutex_failure_case{"bucket1_handle_left", 2, true, 0xC0000017u}),
    [](const ::testing::TestParamInfo<mutex_failure_case>& info) { return info.param.what; });

// The state that a refused start must leave alone: settings, token counts and the mutex each
// bucket locks.
struct table_snapshot {
    int32_t max_token[2];
    int32_t token_per_second[2];
    int32_t token[2];
    th_mutex_t mutex[2];

    // Reads the values one query after another, not under a common lock, so they belong together
    // only while no tick falls due in between.
    static table_snapshot take() {
        table_snapshot s{};
        const token_bucket_settings settings = token_bucket_current_settings();
        for (int i = 0; i < 2; ++i) {
            s.max_token[i] = settings.bucket[i].max_token;
            s.token_per_second[i] = settings.bucket[i].token_per_second;
            s.token[i] = _get_curr_token_num(i);
            s.mutex[i] = const_cast<void*>(handle_locked_by_query(i));
        }
        return s;
    }
    bool operator==(const table_snapshot& other) const {
        // Comparing bytes works because the layout has no gaps: six 4-byte figures fill 24 bytes,
        // and the handles follow on a pointer boundary.
        return std::memcmp(this, &other, sizeof other) == 0;
    }
};

TEST_F(start_up, a_second_start_is_refused_and_changes_nothing) {
    start_plugin();
    // Two ticks bring the buckets to 200 and 51200 tokens, so a second start that reset them would
    // show in the snapshot.
    tick(2);
    const table_snapshot before = table_snapshot::take();

    EXPECT_EQ(mox_token_bucket_init(), -1);

    EXPECT_EQ(fake_count("cl_ev_create_isolated_thread"), 1u) << "no second worker";
    EXPECT_EQ(fake_log_count(0, "token bucket already started\n"), 1u);
    EXPECT_TRUE(table_snapshot::take() == before);
    EXPECT_EQ(fake_count("th_mutex_init"), 2u);
    // The first worker still serves.
    tick();
    // After three ticks bucket 0 would hold 300 but is capped at 200, while bucket 1 has 3 x 25600
    // = 76800, below its maximum of 131027.
    EXPECT_EQ(_get_curr_token_num(0), 200);
    EXPECT_EQ(_get_curr_token_num(1), 76800);
}

// Lets two threads call the entry as close together as possible; either may win, but only one
// worker may result.
TEST_F(start_up, of_two_simultaneous_starts_exactly_one_wins) {
    // Both threads spin on this flag until they exist, so that the first one created gets no head
    // start.
    std::atomic<bool> go{false};
    int answers[2] = {};
    std::vector<std::thread> starters;
    for (int i = 0; i < 2; ++i) {
        starters.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes only its own element, and the array is read after both have been
            // joined, so it needs no lock.
            answers[i] = mox_token_bucket_init();
        });
    }
    go.store(true);
    for (std::thread& t : starters) t.join();

    // Which thread wins is open; sorting puts the refusal, -1, before the success, 0.
    std::sort(std::begin(answers), std::end(answers));
    EXPECT_THAT(answers, ElementsAre(-1, 0));
    EXPECT_EQ(fake_count("cl_ev_create_isolated_thread"), 1u);
    EXPECT_EQ(fake_log_count(0, "token bucket already started\n"), 1u);
    ASSERT_TRUE(fake_wait_for_event_loop());
    tick();
    // One tick adds 100 tokens. A refill that ran twice would show 200.
    EXPECT_EQ(_get_curr_token_num(0), 100);
}

}  // namespace
