// Soft-link files: a logical name whose first line holds <soft_link>path</soft_link>.
#include "platform/errors.h"
#include "xml/soft_link.h"

#include "platform/tests/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ResolveSoftLink, SoftLinkFileNamesTheRealFile) {
    SCRATCH_DIR dir;
    struct {
        const char* first_line;
        const char* resolved;  // null: the name itself
    } cases[] = {
        {"<soft_link>../../projects/p/real_name</soft_link>\n", "../../projects/p/real_name"},
        {"<soft_link>  spaced &amp; coded\t</soft_link>\n", "spaced & coded"},
        {"plain data, no element\n", nullptr},
        {"", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = dir.write("logical" + std::to_string(n++), c.first_line);
        std::string expected = c.resolved ? c.resolved : name;
        std::string out;
        EXPECT_EQ(0, resolve_soft_link(name.c_str(), out));
        EXPECT_EQ(expected, out) << c.first_line;
        char buf[1024];
        EXPECT_EQ(0, resolve_soft_link(name.c_str(), buf, sizeof(buf)));
        EXPECT_EQ(expected, buf) << c.first_line;
    }
}

TEST(ResolveSoftLink, LinksMissingFilesAndNullNames) {
    SCRATCH_DIR dir;
    std::string target = dir.write("target", "<soft_link>elsewhere</soft_link>\n");
    std::string link = dir.file("vbox_job.xml");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    std::string out;
    EXPECT_EQ(0, resolve_soft_link(link.c_str(), out));
    EXPECT_EQ(link, out) << "a symbolic link is used as it is";

    std::string missing = dir.file("missing");
    EXPECT_EQ(0, resolve_soft_link(missing.c_str(), out));
    EXPECT_EQ(missing, out);

    std::string locked = dir.write("locked", "<soft_link>hidden</soft_link>\n");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    EXPECT_TRUE(run_unprivileged([&] {
        std::string resolved;
        return resolve_soft_link(locked.c_str(), resolved) == 0 && resolved == locked;
    })) << "an unreadable file keeps its name";

    char buf[16];
    EXPECT_EQ(E_NULL_POINTER, resolve_soft_link(nullptr, out));
    EXPECT_EQ(E_NULL_POINTER, resolve_soft_link(nullptr, buf, sizeof(buf)));
}

TEST(ResolveSoftLink, BufferFormCutsToItsSize) {
    SCRATCH_DIR dir;
    std::string name = dir.write("logical", "<soft_link>0123456789abcdef</soft_link>\n");
    char buf[8];
    EXPECT_EQ(0, resolve_soft_link(name.c_str(), buf, sizeof(buf)));
    EXPECT_STREQ("0123456", buf);
}

}  // namespace
