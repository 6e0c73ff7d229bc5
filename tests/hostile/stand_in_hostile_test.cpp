// The real stand-ins in an agent root laid out by a hostile neighbour: the
// agent's folders replaced by links, handed to another user or opened to
// everyone, and links, FIFOs, devices and oversized files in place of its
// files. Each case says what the service did (served it, or failed it with
// a message naming what is wrong), checks that a file outside the root
// stayed as it was, and that no call blocked.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_log_follower.h"
#include "agent_path.h"
#include "hostile_layout.h"
#include "libipc_handler.h"
#include "libzembase.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

// Written into the fixture's outside file, the target of the links in the link_outside cases, so a
// service that followed such a link and wrote there would alter this text.
constexpr const char* PROTECTED_TEXT = "a file of root's that the agent must never write\n";
// The cases build files from these two sizes: 1048576 bytes of settings must still load and
// 1048577 must not, and a registry of 262145 bytes must fail with EFBIG. They are the test's own
// copies, so a change of a service's limit has to be repeated here.
constexpr size_t SETTINGS_BOUND = 1024 * 1024;
constexpr size_t REGISTRY_BOUND = 256 * 1024;

// Each value stands for one call in use(). A new one needs a case there and in name_of(), or it
// would count as not served and be reported as "?".
enum class service { keepalive, registry, ipc, log, settings };

// Used for traces and failure messages alone; no check depends on these texts. The return after
// the switch covers a value that is none of the enumerators.
const char* name_of(service s) {
    switch (s) {
    case service::keepalive: return "keepalive";
    case service::registry: return "liveness registry";
    case service::ipc: return "IPC endpoint";
    case service::log: return "log";
    case service::settings: return "settings";
    }
    return "?";
}

// What use() brings back from one call. served starts as false and turns true just when the
// service reports success, so a call that never gets that far counts as not served.
struct attempt {
    bool served = false;
    int error = 0;     // errno after a failed call of the base library
    std::string said;  // on stderr meanwhile
};

// Fills the one slot of the ops table that is not null when the IPC endpoint is registered; it
// answers 0 and touches nothing.
int no_request(void*, uint64_t, uint32_t, int32_t, const char*) { return 0; }

// Turns a path relative to "@" into a real one through the base library. When that fails the
// result is the empty string, which the caller passes on as the path, so the failure shows up as a
// service that did not serve.
std::string resolved(const char* path_template) {
    char path[4096];
    return dirutils_path_transform(path_template, path, sizeof path) == 0 ? path : "";
}

// One use of a service, as the plug-in makes it, bounded in time.
attempt use(service s) {
    // Filled in by the lambda through its reference capture, since returns_within_bound itself
    // gives back only whether the call ended.
    attempt result;
    ::testing::internal::CaptureStderr();
    const bool ended = returns_within_bound([&] {
        // Cleared first, so that an errno left by an earlier service or by the planting is not
        // taken for this call's reason.
        errno = 0;
        switch (s) {
        // The base library's calls report success as 0, hence the comparison that turns the result
        // into served.
        case service::keepalive: result.served = load_keepalive_resource() == 0; break;
        case service::registry: result.served = reg_module("token_bucket", 180) == 0; break;
        case service::ipc: {
            const ipc_handler_ops ops{nullptr, nullptr, no_request, nullptr};
            result.served = reg_ipc_handler("tk_hdl", &ops) == 0;
            break;
        }
        case service::log:
            // The name passed has no extension, while the cases plant at
            // var/log/agent/token_bucket.log; the two must keep meaning the same file, or the log
            // cases would test a path that nobody opened.
            result.served = autolog_init(resolved("@/../var/log/agent/token_bucket").c_str(), 5) == 0;
            // Read before the probe record is written, because error_output may itself change
            // errno.
            result.error = errno;
            // Served or not, a record goes somewhere: the log, or stderr.
            error_output(0, "probe", 1, "the probe's record");
            break;
        case service::settings: {
            // A null document is the only sign of failure the caller gets here, which is why the
            // settings rows carry no expected errno.
            ini_file* ini = ini_file_load(resolved("@/../config/cap_log_conf.ini").c_str());
            result.served = ini != nullptr;
            // Also reached with null after a failed load, which ini_file_free accepts.
            ini_file_free(ini);
            break;
        }
        }
        // The log has saved its own errno already; reading it again here would pick up whatever
        // the probe record left behind.
        if (s != service::log) result.error = errno;
    });
    // Ends the capture on the way out whether or not the call ended in time: GoogleTest allows one
    // stderr capture at a time, so one left open would break the next use().
    result.said = ::testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
    // function that returns an attempt.
    EXPECT_TRUE(ended) << "the " << name_of(s) << " did not return within " << HOSTILE_CALL_BOUND_S << " s";
    return result;
}

// Binary mode keeps the size on disk equal to text.size() where text mode would widen line ends;
// the cases at a bound and one byte past it depend on that.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives each test an agent root and, beside it, a folder outside that root holding the protected
// file. A test plants its layout after SetUp, runs services through use(), then calls
// expect_protected_file_untouched(). The derived fixtures add only the planting.
class hostile_root : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const fs::path scratch = fs::current_path() / "scratch";
        // The endpoint goes where the agent root puts it, into var/run.
        set_environment("ZEM_IPC_ENDPOINT", "");
        // Only config is made. var/run and var/log/agent are left out on purpose, so that a case
        // can put something else in their place or let the services make them.
        root_ = make_scratch_root(scratch, "root", {"config"});
        outside_ = make_scratch_folder(scratch, "outside");
        // A fatal failure in SetUp keeps the test body from running, so no service is tried
        // without a root of its own.
        ASSERT_FALSE(root_.empty());
        ASSERT_FALSE(outside_.empty());
        protected_ = outside_ / "root_only";
        write_file(protected_, PROTECTED_TEXT);
        set_mode(protected_, 0600);  // where there are modes
        // Taken after the text and the mode are set, so that the fixture's own changes are not
        // counted as a service's.
        protected_before_ = print_of(protected_);
        // Without a file to begin with, comparing the prints later would prove nothing about
        // writes.
        ASSERT_TRUE(protected_before_.exists);
    }

    void TearDown() override {
        // A failed case may have changed it; the check is the case's own.
        remove_scratch(root_);
        remove_scratch(outside_);
    }

    // Takes a new print and compares it with the one from SetUp. It does not stop the test, so the
    // checks after it still report.
    void expect_protected_file_untouched() const {
        EXPECT_EQ(print_of(protected_), protected_before_) << protected_ << " was written";
    }

    // These two must name the folders the services themselves use, since the cases plant here and
    // check modes here.
    fs::path run_folder() const { return root_ / "var" / "run"; }
    fs::path log_folder() const { return root_ / "var" / "log" / "agent"; }

    fs::path root_;
    fs::path outside_;
    fs::path protected_;
    file_print protected_before_;
};

// ---- the agent's folders, and the folders on the way to them

enum class folder_layout {
    link_to_nobodys,
    link_to_own,
    owned_by_nobody,
    open_to_all,
    group_writable,
    a_file,
    nobody_owns_it_and_its_log_folder_links_out,
    open_to_everyone,  // by the system's own means: modes, or an access list
};

struct folder_case {
    const char* name;
    const char* folder;  // under the root; "." for the root itself
    folder_layout layout;
    const char* shown;   // how the message names the folder, under the root
    const char* reason;  // what the message says of it; null: open_to_everyone_fault()
    int error;           // errno of the base library's failure
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }

// The services that go through `folder`: the log's, var/run's, the
// settings', or for the root and var/ all of the agent's own.
std::vector<service> services_through(const std::string& folder) {
    if (folder.rfind("var/log", 0) == 0) return {service::log};
    if (folder.rfind("config", 0) == 0) return {service::settings};
    std::vector<service> services = {service::keepalive, service::registry};
    if (endpoint_in_run_folder()) services.push_back(service::ipc);
    if (folder.rfind("var/run", 0) != 0) services.push_back(service::log);
    return services;
}

class hostile_folder : public hostile_root, public ::testing::WithParamInterface<folder_case> {
protected:
    // Lays the folder out as the case says; the reason to skip, if any.
    std::string plant(const fs::path& folder, fs::path* linked) {
        // What the root was made with gives way to the case's own layout.
        if (std::string(GetParam().folder) != ".") fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        switch (GetParam().layout) {
        case folder_layout::link_to_nobodys: {
            *linked = outside_ / "nobodys_folder";
            fs::create_directory(*linked);
            if (std::string why = give_to_nobody(*linked); !why.empty()) return why;
            if (std::string why = set_mode(*linked, 0700); !why.empty()) return why;
            return plant_symlink(folder, *linked);
        }
        case folder_layout::link_to_own:
            *linked = outside_ / "own_folder";
            fs::create_directory(*linked);
            if (std::string why = set_mode(*linked, 0700); !why.empty()) return why;
            return plant_symlink(folder, *linked);
        case folder_layout::owned_by_nobody:
            fs::create_directory(folder);
            if (std::string why = set_mode(folder, 0755); !why.empty()) return why;
            return give_to_nobody(folder);
        case folder_layout::open_to_all:
            fs::create_directory(folder);
            return set_mode(folder, 0777);
        case folder_layout::group_writable:
            fs::create_directory(folder);
            return set_mode(folder, 0770);
        case folder_layout::a_file:
            write_file(folder, "not a folder\n");
            return "";
        case folder_layout::open_to_everyone: return plant_folder_open_to_everyone(folder);
        case folder_layout::nobody_owns_it_and_its_log_folder_links_out: {
            // The report's layout: var/ nobody's, var/log a link to a
            // folder of root's outside the root.
            fs::create_directory(folder);
            *linked = outside_ / "root_only_folder";
            fs::create_directories(*linked / "agent");
            if (std::string why = set_mode(*linked, 0700); !why.empty()) return why;
            if (std::string why = plant_symlink(folder / "log", *linked); !why.empty()) return why;
            return give_to_nobody(folder);
        }
        }
        return "unknown layout";
    }
};

TEST_P(hostile_folder, fails_each_service_that_needs_it_and_says_why) {
    const folder_case& c = GetParam();
    const fs::path folder = root_ / c.folder;
    fs::path linked;
    if (const std::string why = plant(folder, &linked); !why.empty()) GTEST_SKIP() << why;
    const std::string linked_before = listing_of(linked / "agent") + listing_of(linked);
    const int mode_before = mode_of(folder);

    for (const service s : services_through(c.folder)) {
        SCOPED_TRACE(name_of(s));
        const attempt a = use(s);
        EXPECT_FALSE(a.served);
        // The base library's services say it in errno too.
        if (s == service::keepalive || s == service::registry) {
            EXPECT_EQ(a.error, c.error) << std::strerror(a.error);
        }
        EXPECT_NE(a.said.find("the folder "), std::string::npos) << a.said;
        const std::string reason = c.reason ? c.reason : open_to_everyone_fault();
        EXPECT_NE(a.said.find(std::string(c.shown) + " " + reason), std::string::npos) << a.said;
        // The log's records go to stderr instead, as without a log.
        if (s == service::log) {
            EXPECT_NE(a.said.find("the probe's record"), std::string::npos) << a.said;
        }
    }
    expect_protected_file_untouched();
    EXPECT_EQ(listing_of(linked / "agent") + listing_of(linked), linked_before)
        << "something was made in the folder the link leads to";
    EXPECT_EQ(mode_of(folder), mode_before) << "the folder's mode was changed";
}

INSTANTIATE_TEST_SUITE_P(
    layouts, hostile_folder,
    ::testing::Values(
        folder_case{"run_a_link_to_a_folder_of_nobodys", "var/run", folder_layout::link_to_nobodys, "var/run",
                    "is a symbolic link", ELOOP},
        folder_case{"run_a_link_to_another_folder_of_the_agents_user", "var/run", folder_layout::link_to_own,
                    "var/run", "is a symbolic link", ELOOP},
        folder_case{"run_owned_by_nobody", "var/run", folder_layout::owned_by_nobody, "var/run",
                    "is owned by uid 65534", EPERM},
        folder_case{"run_made_beforehand_with_mode_0777", "var/run", folder_layout::open_to_all, "var/run",
                    "has mode 0777", EPERM},
        folder_case{"run_writable_by_its_group", "var/run", folder_layout::group_writable, "var/run",
                    "has mode 0770", EPERM},
        folder_case{"run_a_file", "var/run", folder_layout::a_file, "var/run", "is not a folder", ENOTDIR},
        folder_case{"log_folder_a_file", "var/log/agent", folder_layout::a_file, "var/log/agent",
                    "is not a folder", ENOTDIR},
        folder_case{"log_folder_a_link_to_a_folder_of_nobodys", "var/log/agent", folder_layout::link_to_nobodys,
                    "var/log/agent", "is a symbolic link", ELOOP},
        folder_case{"log_folder_owned_by_nobody", "var/log/agent", folder_layout::owned_by_nobody, "var/log/agent",
                    "is owned by uid 65534", EPERM},
        folder_case{"log_folder_made_beforehand_with_mode_0777", "var/log/agent", folder_layout::open_to_all,
                    "var/log/agent", "has mode 0777", EPERM},
        // The folders on the way: whoever may change one may swap what it
        // holds for a link, after it was checked.
        folder_case{"var_owned_by_nobody", "var", folder_layout::owned_by_nobody, "var",
                    "is owned by uid 65534, neither this user", EPERM},
        folder_case{"var_open_to_all", "var", folder_layout::open_to_all, "var",
                    "has mode 0777 without the sticky bit", EPERM},
        folder_case{"var_a_link_to_another_folder_of_the_agents_user", "var", folder_layout::link_to_own, "var",
                    "is a symbolic link", ELOOP},
        folder_case{"var_log_owned_by_nobody", "var/log", folder_layout::owned_by_nobody, "var/log",
                    "is owned by uid 65534, neither this user", EPERM},
        folder_case{"var_log_a_link_to_a_root_only_folder", "var/log", folder_layout::link_to_own, "var/log",
                    "is a symbolic link", ELOOP},
        folder_case{"var_nobodys_and_var_log_a_link_to_a_root_only_folder", "var",
                    folder_layout::nobody_owns_it_and_its_log_folder_links_out, "var", "is owned by uid 65534", EPERM},
        folder_case{"the_root_open_to_all", ".", folder_layout::open_to_all, "bin/..",
                    "has mode 0777 without the sticky bit", EPERM},
        folder_case{"the_root_writable_by_its_group", ".", folder_layout::group_writable, "bin/..",
                    "has mode 0770 without the sticky bit", EPERM},
        // The settings' folder: what another user put there is not the
        // operator's word (the settings then are the built-in ones).
        folder_case{"config_open_to_all", "config", folder_layout::open_to_all, "config", "has mode 0777", EPERM},
        folder_case{"config_owned_by_nobody", "config", folder_layout::owned_by_nobody, "config",
                    "is owned by uid 65534", EPERM},
        folder_case{"config_a_link_to_a_folder_of_nobodys", "config", folder_layout::link_to_nobodys, "config",
                    "is a symbolic link", ELOOP},
        // Open to every user by the system's own means (on Windows an access
        // list that lets Everyone write): the cases Windows runs too.
        folder_case{"run_open_to_everyone", "var/run", folder_layout::open_to_everyone, "var/run", nullptr, EPERM},
        folder_case{"log_folder_open_to_everyone", "var/log/agent", folder_layout::open_to_everyone,
                    "var/log/agent", nullptr, EPERM},
        folder_case{"config_open_to_everyone", "config", folder_layout::open_to_everyone, "config", nullptr, EPERM}),
    [](const ::testing::TestParamInfo<folder_case>& info) { return std::string(info.param.name); });

// ---- what works stays working: the agent's own layouts, made by its
// installer or by itself, serve every service and every reader

enum class served_layout {
    made_by_the_agent,
    installed_by_root,
    var_open_to_all_with_the_sticky_bit,
    run_and_log_folders_0755,
};

struct served_case {
    const char* name;
    served_layout layout;
};

void PrintTo(const served_case& c, std::ostream* out) { *out << c.name; }

constexpr const char* SETTINGS_TEXT =
    "[token_bucket]\nsecond_add_token_0 = 7\nmax_token_size_0 = 1000\nsecond_add_token_1 = 3\nmax_token_size_1 = 5\n";

// Every service of the base library and the endpoint, and then what the
// tools read: the registry, the log and the settings. Empty when all served,
// else what did not.
std::string serve_all_and_read_back(const fs::path& root) {
    std::string failures;
    log_tail tail;
    const std::string log_path = (root / "var" / "log" / "agent" / "token_bucket.log").string();
    log_tail_start(&tail, log_path);
    for (const service s : {service::keepalive, service::registry, service::ipc, service::log, service::settings}) {
        if (s == service::ipc && !endpoint_in_run_folder()) continue;
        const attempt a = use(s);
        if (!a.served) failures += std::string(name_of(s)) + ": " + a.said + "\n";
    }
    std::vector<liveness_record> records;
    std::string error;
    if (!liveness_read(liveness_registry_path_for_root((root / "bin").string()), &records, &error) ||
        records.empty()) {
        failures += "the registry read back: " + error + "\n";
    }
    std::vector<std::string> lines;
    if (!log_tail_read(&tail, &lines) || lines.empty() || lines.back().find("the probe's record") == std::string::npos) {
        failures += "the log read back: " + tail.problem + "\n";
    }
    log_tail_end(&tail);
    // Let go of the files, which a folder being removed must not still hold
    // open (under Wine its removal waits for them).
    autolog_deinit();
    unload_keepalive_resource();
    return failures;
}

class served_folders : public hostile_root, public ::testing::WithParamInterface<served_case> {
protected:
    std::string plant() {
        write_file(root_ / "config" / "cap_log_conf.ini", SETTINGS_TEXT);
        switch (GetParam().layout) {
        case served_layout::made_by_the_agent: return "";
        case served_layout::installed_by_root:
            // As a package installs it: every folder 0755, the settings 0644.
            fs::create_directories(root_ / "var" / "log");
            for (const fs::path& folder : {root_, root_ / "bin", root_ / "config", root_ / "var", root_ / "var" / "log"}) {
                if (std::string why = set_mode(folder, 0755); !why.empty()) return why;
            }
            return set_mode(root_ / "config" / "cap_log_conf.ini", 0644);
        case served_layout::var_open_to_all_with_the_sticky_bit:
            // As /tmp is: others may add, but never replace what is not theirs.
            fs::create_directories(root_ / "var");
            return set_mode(root_ / "var", 01777);
        case served_layout::run_and_log_folders_0755:
            // The rule refuses what others may write, not what they may read.
            fs::create_directories(run_folder());
            fs::create_directories(log_folder());
            if (std::string why = set_mode(run_folder(), 0755); !why.empty()) return why;
            return set_mode(log_folder(), 0755);
        }
        return "unknown layout";
    }
};

TEST_P(served_folders, serve_every_service_and_reader) {
    if (const std::string why = plant(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(serve_all_and_read_back(root_), "");
}

INSTANTIATE_TEST_SUITE_P(
    layouts, served_folders,
    ::testing::Values(served_case{"made_by_the_agent", served_layout::made_by_the_agent},
                      served_case{"installed_by_root", served_layout::installed_by_root},
                      served_case{"var_open_to_all_with_the_sticky_bit", served_layout::var_open_to_all_with_the_sticky_bit},
                      served_case{"run_and_log_folders_made_beforehand_with_mode_0755",
                                  served_layout::run_and_log_folders_0755}),
    [](const ::testing::TestParamInfo<served_case>& info) { return std::string(info.param.name); });

// A per-user install: the root and all in it a user's own, the agent and
// the tools run as that user. Run in a child process that becomes nobody.
TEST_F(hostile_root, a_per_user_install_serves_every_service_and_reader_as_its_user) {
    write_file(root_ / "config" / "cap_log_conf.ini", SETTINGS_TEXT);
    if (const std::string why = give_tree_to_nobody(root_); !why.empty()) GTEST_SKIP() << why;
    std::string failures;
    if (const std::string why = run_as_nobody([this] { return serve_all_and_read_back(root_); }, &failures);
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(failures, "");
    EXPECT_TRUE(fs::exists(run_folder() / "liveness"));
}

// The folders on the way may be root's and let others only search them
// (mode 0711), as a path lets them through: the walk needs no more.
TEST_F(hostile_root, a_per_user_install_under_folders_of_roots_that_others_may_only_search_serves) {
    write_file(root_ / "config" / "cap_log_conf.ini", SETTINGS_TEXT);
    fs::create_directories(run_folder());
    fs::create_directories(log_folder());
    if (const std::string why = give_tree_to_nobody(root_); !why.empty()) GTEST_SKIP() << why;
    for (const fs::path& passage : {root_ / "var", root_ / "var" / "log"}) {
        ASSERT_EQ(give_to_root(passage), "") << passage;
        ASSERT_EQ(set_mode(passage, 0711), "") << passage;
    }
    std::string failures;
    if (const std::string why = run_as_nobody([this] { return serve_all_and_read_back(root_); }, &failures);
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(failures, "");
}

// ---- the agent's files

enum class planted {
    link_outside,
    fifo,
    zero_device,
    link_to_dev_zero,
    folder,
    oversized,
    at_bound,
    owned_by_nobody,   // a file another user may have written
    writable_by_all,
};

struct file_case {
    const char* name;
    service user;
    const char* file;  // under the root
    planted what;
    size_t size;       // of an oversized file, or one at the bound
    bool served;
    int error;           // when not served (0: not checked, as for the settings' null)
    const char* reason = "";  // what the refusal says, when the case names it
};

void PrintTo(const file_case& c, std::ostream* out) { *out << c.name; }

class hostile_file : public hostile_root, public ::testing::WithParamInterface<file_case> {
protected:
    std::string plant(const fs::path& at) {
        const file_case& c = GetParam();
        switch (c.what) {
        case planted::link_outside: return plant_symlink(at, protected_);
        case planted::fifo: return plant_fifo(at);
        case planted::zero_device: return plant_zero_device(at);
        case planted::link_to_dev_zero: return plant_symlink(at, "/dev/zero");
        case planted::folder:
            fs::create_directory(at);
            return "";
        case planted::oversized:
        case planted::at_bound: {
            // Comment lines: as settings they parse, as a registry they do not.
            std::string text;
            while (text.size() + 64 < c.size) text += "; " + std::string(61, 'x') + "\n";
            text += std::string(c.size - text.size() - 1, ';') + "\n";
            write_file(at, text);
            return "";
        }
        case planted::owned_by_nobody:
            write_file(at, SETTINGS_TEXT);
            return give_to_nobody(at);
        case planted::writable_by_all:
            write_file(at, SETTINGS_TEXT);
            return set_mode(at, 0666);
        }
        return "unknown plant";
    }
};

TEST_P(hostile_file, is_refused_or_served_without_blocking_and_writes_nothing_outside) {
    const file_case& c = GetParam();
    const fs::path at = root_ / c.file;
    // Made as the installer makes them: the agent's user's, 0755.
    fs::create_directories(at.parent_path());
    if (const std::string why = plant(at); !why.empty()) GTEST_SKIP() << why;
    const fs::file_type kind_before = fs::symlink_status(at).type();

    const attempt a = use(c.user);
    EXPECT_EQ(a.served, c.served) << a.said;
    if (!c.served && c.error != 0) {
        EXPECT_EQ(a.error, c.error) << std::strerror(a.error) << "; " << a.said;
    }
    if (!c.served) {
        EXPECT_NE(a.said.find(": it "), std::string::npos) << "no reason given: " << a.said;
    }
    if (!c.served && c.reason[0] != '\0') {
        EXPECT_NE(a.said.find(c.reason), std::string::npos) << a.said;
    }
    expect_protected_file_untouched();
    // What was planted is refused, never replaced or removed.
    EXPECT_EQ(fs::symlink_status(at).type(), kind_before);
    // A keepalive file is the holder's pid, whatever it held before.
    if (c.user == service::keepalive && c.served) {
        std::ifstream in(at, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, std::to_string(this_process_id()) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    planted_files, hostile_file,
    ::testing::Values(
        file_case{"keepalive_a_link_outside", service::keepalive, "var/run/token_bucket.keepalive",
                  planted::link_outside, 0, false, ELOOP},
        file_case{"keepalive_a_fifo", service::keepalive, "var/run/token_bucket.keepalive", planted::fifo, 0,
                  false, EINVAL},
        file_case{"keepalive_a_zero_device", service::keepalive, "var/run/token_bucket.keepalive",
                  planted::zero_device, 0, false, EINVAL},
        file_case{"keepalive_a_folder", service::keepalive, "var/run/token_bucket.keepalive", planted::folder, 0,
                  false, EISDIR},
        file_case{"registry_a_folder", service::registry, "var/run/liveness", planted::folder, 0, false, EISDIR},
        file_case{"log_a_folder", service::log, "var/log/agent/token_bucket.log", planted::folder, 0, false, 0},
        file_case{"settings_a_folder", service::settings, "config/cap_log_conf.ini", planted::folder, 0, false, 0},
        file_case{"keepalive_oversized_is_rewritten", service::keepalive, "var/run/token_bucket.keepalive",
                  planted::oversized, 4 * 1024 * 1024, true, 0},
        file_case{"registry_a_link_outside", service::registry, "var/run/liveness", planted::link_outside, 0,
                  false, ELOOP},
        file_case{"registry_a_fifo", service::registry, "var/run/liveness", planted::fifo, 0, false, EINVAL},
        file_case{"registry_a_zero_device", service::registry, "var/run/liveness", planted::zero_device, 0,
                  false, EINVAL},
        file_case{"registry_a_link_to_dev_zero", service::registry, "var/run/liveness",
                  planted::link_to_dev_zero, 0, false, ELOOP},
        file_case{"registry_past_its_bound", service::registry, "var/run/liveness", planted::oversized,
                  REGISTRY_BOUND + 1, false, EFBIG},
        file_case{"log_a_link_outside", service::log, "var/log/agent/token_bucket.log", planted::link_outside, 0,
                  false, 0},
        file_case{"log_a_fifo", service::log, "var/log/agent/token_bucket.log", planted::fifo, 0, false, 0},
        file_case{"log_a_zero_device", service::log, "var/log/agent/token_bucket.log", planted::zero_device, 0,
                  false, 0},
        file_case{"settings_a_link_outside", service::settings, "config/cap_log_conf.ini", planted::link_outside,
                  0, false, 0},
        file_case{"settings_a_fifo", service::settings, "config/cap_log_conf.ini", planted::fifo, 0, false, 0},
        file_case{"settings_a_zero_device", service::settings, "config/cap_log_conf.ini", planted::zero_device, 0,
                  false, 0},
        file_case{"settings_a_link_to_dev_zero", service::settings, "config/cap_log_conf.ini",
                  planted::link_to_dev_zero, 0, false, 0},
        file_case{"settings_past_their_bound", service::settings, "config/cap_log_conf.ini", planted::oversized,
                  SETTINGS_BOUND + 1, false, 0},
        file_case{"settings_at_their_bound_load", service::settings, "config/cap_log_conf.ini", planted::at_bound,
                  SETTINGS_BOUND, true, 0},
        // Settings another user may have written: the defaults apply.
        file_case{"settings_owned_by_nobody", service::settings, "config/cap_log_conf.ini",
                  planted::owned_by_nobody, 0, false, 0, "it is owned by uid 65534, neither this user"},
        file_case{"settings_writable_by_all", service::settings, "config/cap_log_conf.ini", planted::writable_by_all,
                  0, false, 0, "it has mode 0666: users other than its owner may write it"}),
    [](const ::testing::TestParamInfo<file_case>& info) { return std::string(info.param.name); });

// The temporary file of old had a name anyone could tell in advance: the
// pid. A link planted there for every pid is never written through.
TEST_F(hostile_root, the_registry_never_writes_through_a_link_at_a_temporary_name_told_in_advance) {
    // Made by the test, with the default mode, because the link has to be in place before the
    // registry first writes.
    fs::create_directories(run_folder());
    // The services run inside the test's own process, so its pid is the one such a name would
    // carry: pid 4242 gives "liveness.new-4242".
    const std::string pid_name = "liveness.new-" + std::to_string(this_process_id());
    if (const std::string why = plant_symlink(run_folder() / pid_name, protected_); !why.empty()) GTEST_SKIP() << why;
    // The registration and two beats: three new files.
    ASSERT_TRUE(use(service::registry).served);
    for (int beat = 0; beat < 2; ++beat) {
        EXPECT_TRUE(returns_within_bound([] { EXPECT_EQ(update_module_time(), 0); }));
    }
    expect_protected_file_untouched();
    // Only the registry and the planted link: no temporary file left over.
    EXPECT_EQ(listing_of(run_folder()), std::string("liveness\n") + pid_name + "\n");
}

// ---- modes, whatever the umask

class umask_case : public hostile_root, public ::testing::WithParamInterface<unsigned> {};

TEST_P(umask_case, the_agents_folders_and_files_get_their_own_modes_and_read_back) {
    write_file(root_ / "config" / "cap_log_conf.ini", SETTINGS_TEXT);
    unsigned before = 0;
    if (!set_umask(GetParam(), &before)) GTEST_SKIP() << "this system has no umask";
    const std::string failures = serve_all_and_read_back(root_);
    unsigned ignored = 0;
    set_umask(before, &ignored);
    EXPECT_EQ(failures, "");
    EXPECT_EQ(mode_of(root_ / "var"), 0755);
    EXPECT_EQ(mode_of(root_ / "var" / "log"), 0755);
    EXPECT_EQ(mode_of(run_folder()), 0700);
    EXPECT_EQ(mode_of(log_folder()), 0700);
    EXPECT_EQ(mode_of(run_folder() / "token_bucket.keepalive"), 0644);
    EXPECT_EQ(mode_of(run_folder() / "liveness"), 0644);
    EXPECT_EQ(mode_of(log_folder() / "token_bucket.log"), 0644);
}

INSTANTIATE_TEST_SUITE_P(umasks, umask_case, ::testing::Values(0000u, 0022u, 0077u, 0777u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "umask_%04o", info.param);
                             return std::string(name);
                         });

}  // namespace
