// The one rule of the names that the registries hold and the wire carries:
// exactly these bytes, 1 to 63 of them.
#include <gtest/gtest.h>

#include <string>

#include "text_name.h"

namespace {

TEST(text_name, accepts_exactly_the_bytes_and_length_of_a_name) {
    EXPECT_TRUE(text_is_name("token_bucket"));
    EXPECT_TRUE(text_is_name("A.b-9_z"));
    EXPECT_TRUE(text_is_name(std::string(TEXT_NAME_MAX, 'x')));
    EXPECT_FALSE(text_is_name(std::string(TEXT_NAME_MAX + 1, 'x')));
    EXPECT_FALSE(text_is_name(""));
    for (const std::string bad : {"a b", "a\tb", "a\nb", "a/b", "a:b", "\xC3\xA9", "a\r"}) {
        EXPECT_FALSE(text_is_name(bad)) << bad;
    }
    // The whole text is judged: a zero byte does not end it.
    EXPECT_FALSE(text_is_name(std::string("ab\0cd", 5)));
}

}  // namespace
