// What is left of a deadline: never less than nothing, and never more than
// was given. The budgets here are an hour or already over, so that no
// reading depends on how fast the machine is.
#include <gtest/gtest.h>

#include <chrono>

#include "os_clock.h"

namespace {

constexpr int HOUR_MS = 3600 * 1000;

TEST(deadline, one_that_has_come_leaves_nothing) {
    for (const steady_deadline over : {deadline_after_ms(0), deadline_after_ms(-5),
                                       std::chrono::steady_clock::now() - std::chrono::hours(1)}) {
        EXPECT_TRUE(deadline_passed(over));
        EXPECT_EQ(deadline_ms_left(over), 0);
    }
}

TEST(deadline, one_to_come_leaves_at_most_what_was_given) {
    const steady_deadline later = deadline_after_ms(HOUR_MS);
    EXPECT_FALSE(deadline_passed(later));
    const int left = deadline_ms_left(later);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, HOUR_MS);
}

}  // namespace
