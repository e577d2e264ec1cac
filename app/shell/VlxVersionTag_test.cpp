/*
 * Checks the tag parser against whole, partial and foreign tags, and the tag compiled into this
 * build against fixed values.
 */
#include "shell/VlxVersionTag.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionTagTest, FieldsOfATag) {
    // The cases cover extra text after the label, empty numbers ("_3_" gives 0, 3, 0), a tag that
    // stops after the stage, a missing "$" in front and a missing " $" at the end. The last two
    // must leave every field at its default.
    struct Case {
        const char* tag;
        const char* project;
        uint32_t major, minor, patch;
        const char* label;
    } cases[] = {
        {"$Name: Vellix-Release-2_1_0-B5276 $", "Vellix", 2, 1, 0, "B5276"},
        {"$Name: Vellix-Beta-10_0_37-X1 trailing $", "Vellix", 10, 0, 37, "X1"},
        {"$Name: Vellix-Release-_3_-B1 $", "Vellix", 0, 3, 0, "B1"},
        {"$Name: Vellix-Release $", "Vellix", 0, 0, 0, ""},
        {"Name: Vellix-Release-2_1_0-B5276 $", "", 0, 0, 0, ""},
        {"$Name: Vellix-Release-2_1_0-B5276", "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const VlxVersionTag v = VlxVersionTag::parse(c.tag);
        EXPECT_EQ(v.project, c.project) << c.tag;
        EXPECT_EQ(v.major, c.major) << c.tag;
        EXPECT_EQ(v.minor, c.minor) << c.tag;
        EXPECT_EQ(v.patch, c.patch) << c.tag;
        EXPECT_EQ(v.label, c.label) << c.tag;
    }
    EXPECT_EQ(VlxVersionTag::parse("$Name: Vellix-Release-2_1_0-B5276 $").versionText(), "2.1.0");
}

TEST(VersionTagTest, ThisBuildsTag) {
    // The expected values are literals, so a new version or build label must be entered here too.
    const VlxVersionTag v = VlxVersionTag::parse(VlxVersionTag::buildTag());
    EXPECT_EQ(v.project, "Vellix");
    EXPECT_EQ(v.versionText(), "2.1.0");
    EXPECT_EQ(v.label, "B5276");
}

} // namespace
