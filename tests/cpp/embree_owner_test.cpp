/*
 * Checks that EmbreeOwner releases what it holds exactly once, whether by destruction, reset or
 * move assignment. The release function only logs the pointer, so each test compares the log with
 * the expected objects in the expected order.
 */
#include "core/scene/embree_owner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace VantorGen {
namespace {

// Stand-ins for Embree objects: the owner only ever passes them to Release.
int objects[3];
// Global because the release function is a template argument and cannot carry state of its own.
std::vector<int*> released;

void release_object(int* object) { released.push_back(object); }

using Owner = EmbreeOwner<int*, release_object>;

class EmbreeOwnerTest : public ::testing::Test {
protected:
    // The log outlives each test, so it is emptied before the next one.
    void SetUp() override { released.clear(); }
};

TEST_F(EmbreeOwnerTest, ReleasesItsObjectOnceWhenItGoesAway) {
    {
        const Owner owner(&objects[0]);
        EXPECT_EQ(static_cast<int*>(owner), &objects[0]);
        EXPECT_TRUE(released.empty());
    }
    EXPECT_EQ(released, std::vector<int*>{&objects[0]});
}

TEST_F(EmbreeOwnerTest, AnEmptyOwnerReleasesNothing) {
    { const Owner owner; }
    { const Owner owner(nullptr); }
    EXPECT_TRUE(released.empty());
}

TEST_F(EmbreeOwnerTest, ResetReleasesTheOldObjectAndOwnsTheNewOne) {
    {
        Owner owner(&objects[0]);
        owner.reset(&objects[1]);
        EXPECT_EQ(released, std::vector<int*>{&objects[0]});
        // Releases objects[1] now, so the destructor finds nothing left to release.
        owner.reset();
        EXPECT_EQ(static_cast<int*>(owner), nullptr);
    }
    EXPECT_EQ(released, (std::vector<int*>{&objects[0], &objects[1]}));
}

TEST_F(EmbreeOwnerTest, MovingHandsTheReferenceOver) {
    {
        Owner first(&objects[0]);
        Owner second(std::move(first));
        EXPECT_EQ(static_cast<int*>(first), nullptr);
        Owner third(&objects[1]);
        third = std::move(second);  // releases what third held
        EXPECT_EQ(released, std::vector<int*>{&objects[1]});
        EXPECT_EQ(static_cast<int*>(third), &objects[0]);
    }
    // Only third still owns something at the end of the block, so the two emptied owners add no
    // entries.
    EXPECT_EQ(released, (std::vector<int*>{&objects[1], &objects[0]}));
}

}  // namespace
}  // namespace VantorGen
