#include <gtest/gtest.h>

#include "common/Paths.h"

namespace tallowmere {
namespace {

TEST(Paths, ExtensionsAndComponents) {
    struct Case {
        std::string path;
        std::string extension;
        std::string parent;
        std::string last;
    };
    const std::vector<Case> cases = {
        {"/Applications/Tallowmere.app", "app", "/Applications", "Tallowmere.app"},
        {"/Applications/Tallowmere.app/", "app", "/Applications", "Tallowmere.app"},
        {"/opt/tallowmere/bin", "", "/opt/tallowmere", "bin"},
        {"/x/.hidden", "", "/x", ".hidden"},
        {"/x/archive.tar.gz", "gz", "/x", "archive.tar.gz"},
        {"/top", "", "/", "top"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(pathExtension(item.path), item.extension);
        EXPECT_EQ(parentPath(item.path), item.parent);
        EXPECT_EQ(lastPathComponent(item.path), item.last);
    }
}

TEST(Paths, JoinsAndResolves) {
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(absolutePath("data", "/home/me"), "/home/me/data");
    EXPECT_EQ(absolutePath("/srv/data", "/home/me"), "/srv/data");
}

}  // namespace
}  // namespace tallowmere
