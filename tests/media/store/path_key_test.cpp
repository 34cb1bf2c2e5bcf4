/*
 * Checks that PathKey collapses runs of separators into one. It keeps dot elements, a leading
 * slash and UTF-8 bytes as they are, and turns a trailing slash into a final "." element.
 */
#include <gtest/gtest.h>

#include "media/store/PathElements.h"

TEST(PathKey, PathsEqualElementByElementShareOneKey)
{
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"Photo/a.jpg", "Photo/a.jpg"},
        {"Photo//a.jpg", "Photo/a.jpg"},
        {"a///b//c", "a/b/c"},
        {"Photo/./a.jpg", "Photo/./a.jpg"},
        {"/Photo/a.jpg", "/Photo/a.jpg"},
        {"Photo/", "Photo/."},
        {"a", "a"},
        {"", ""},
        {"sub/\xc3\xbc.jpg", "sub/\xc3\xbc.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathKey(c.path), c.key) << c.path;
}
