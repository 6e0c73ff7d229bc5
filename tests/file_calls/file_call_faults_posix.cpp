#include "file_call_faults.h"

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "os_file_calls_posix.h"

namespace {

// What every entry's stand-in reads; set while no file call is under way.
struct fault_plan {
    const char* entry = "";
    int nth = 0;
    int error = 0;
    fault_form form = fault_form::fails;
};
constinit fault_plan plan{};
constinit std::atomic<bool> fault_fired{false};

template <auto M>
struct entry_name;

template <typename T>
struct hook;

// The stand-in of the entry `M`: counts its calls, and fails the planned one.
template <auto M, typename R, typename... A>
struct hook_of {
    static inline constinit std::atomic<int> calls{0};
    using function = R (*)(A...);
    static inline constinit function original = nullptr;

    static R call(A... arguments) {
        const int n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
        const char* name = entry_name<M>::value;
        if (n != plan.nth || std::strcmp(name, plan.entry) != 0) return original(arguments...);
        fault_fired.store(true, std::memory_order_relaxed);
        if constexpr (std::is_same_v<R, ssize_t> && sizeof...(A) >= 3) {
            if (plan.form == fault_form::falls_short) {
                auto shortened = std::make_tuple(arguments...);
                auto& size = std::get<2>(shortened);
                if (size > 1) {
                    size /= 2;
                    return std::apply(original, shortened);
                }
            }
        }
        if (plan.form == fault_form::closes) original(arguments...);
        errno = plan.error;
        if constexpr (std::is_pointer_v<R>) return nullptr;
        else return static_cast<R>(-1);
    }
};

template <typename R, typename... A, R (*os_file_call_table::*M)(A...)>
struct hook<std::integral_constant<decltype(M), M>> : hook_of<M, R, A...> {};

// One entry: its name, and how to put its stand-in in and read its count.
struct entry_use {
    const char* name;
    void (*install)(os_file_call_table*);
    int (*count)();
};

template <auto M>
entry_use use_of() {
    using h = hook<std::integral_constant<decltype(M), M>>;
    return {entry_name<M>::value,
            [](os_file_call_table* table) {
                h::calls.store(0);
                h::original = table->*M;
                table->*M = h::call;
            },
            [] { return h::calls.load(); }};
}

#define FILE_CALL(name)                                                    \
    template <>                                                            \
    struct entry_name<&os_file_call_table::name> {                         \
        static constexpr const char* value = #name;                        \
    };
FILE_CALL(open) FILE_CALL(openat) FILE_CALL(mkdir) FILE_CALL(mkdirat) FILE_CALL(fstat) FILE_CALL(fstatat)
FILE_CALL(fchmod) FILE_CALL(fcntl) FILE_CALL(read) FILE_CALL(write) FILE_CALL(pread) FILE_CALL(pwrite)
FILE_CALL(ftruncate) FILE_CALL(flock) FILE_CALL(renameat) FILE_CALL(unlinkat) FILE_CALL(dup)
FILE_CALL(fdopendir) FILE_CALL(readdir) FILE_CALL(closedir) FILE_CALL(close)
#undef FILE_CALL

const std::vector<entry_use>& entries() {
    using t = os_file_call_table;
    static const std::vector<entry_use> all = {
        use_of<&t::open>(),      use_of<&t::openat>(),   use_of<&t::mkdir>(),     use_of<&t::mkdirat>(),
        use_of<&t::fstat>(),     use_of<&t::fstatat>(),  use_of<&t::fchmod>(),    use_of<&t::fcntl>(),
        use_of<&t::read>(),      use_of<&t::write>(),    use_of<&t::pread>(),     use_of<&t::pwrite>(),
        use_of<&t::ftruncate>(), use_of<&t::flock>(),    use_of<&t::renameat>(),  use_of<&t::unlinkat>(),
        use_of<&t::dup>(),       use_of<&t::fdopendir>(), use_of<&t::readdir>(), use_of<&t::closedir>(),
        use_of<&t::close>(),
    };
    static_assert(sizeof(t) == 21 * sizeof(void*), "every entry of the table has its stand-in here");
    return all;
}

}  // namespace

struct file_call_watch::saved {
    os_file_call_table table;
    std::string entry;
};

std::vector<std::string> file_call_names() {
    std::vector<std::string> names;
    for (const entry_use& use : entries()) names.push_back(use.name);
    return names;
}

file_call_watch::file_call_watch(os_file_call_table* table, const file_call_fault& fault)
    : table_(table), saved_(new saved{*table, fault.entry}) {
    plan = {saved_->entry.c_str(), fault.nth, fault.error, fault.form};
    fault_fired.store(false);
    for (const entry_use& use : entries()) use.install(table_);
}

file_call_watch::~file_call_watch() {
    *table_ = saved_->table;
    plan = {};
    delete saved_;
}

std::map<std::string, int> file_call_watch::counts() const {
    std::map<std::string, int> counted;
    for (const entry_use& use : entries())
        if (const int n = use.count(); n > 0) counted[use.name] = n;
    return counted;
}

bool file_call_watch::fired() const { return fault_fired.load(); }
