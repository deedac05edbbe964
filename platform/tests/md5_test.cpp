#include "platform/errors.h"
#include "platform/md5.h"

#include "platform/tests/scratch_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// "abc...zabc..." of the given length: crosses the padding boundaries.
std::string alphabet_text(size_t length) {
    std::string s;
    // The letters wrap after 26, so index 26 is 'a' again.
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(Md5, ReproducesTheTestSuiteOfRfc1321) {
    struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
         "7890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(c.digest, md5_string(c.text)) << "\"" << c.text << "\"";
        char out[MD5_TEXT_SIZE];
        EXPECT_EQ(0,
                  md5_block(reinterpret_cast<const unsigned char*>(c.text), std::string(c.text).size(), out));
        EXPECT_STREQ(c.digest, out);
    }
}

TEST(Md5, LengthsAroundTheBlockAndPaddingBoundaries) {
    struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "0d7ae056b2f015cd7dc67494efd658f1"},      {56, "31fcfb5165169eb55898e7e4cf34d19a"},
        {57, "fd62afaf3aa1e2a52882cb464f5ccc4d"},      {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},
        {64, "a2eaf6295c32adc403865fd96a2f182b"},      {65, "eba2cce0ca8df47e62414a736b3105a2"},
        {127, "f41f37f8b5a7782d5cfeafc43e3d3c1c"},     {128, "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
        {1000000, "78e6ab78dbf743dd228e404685954668"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.digest, md5_string(alphabet_text(c.length))) << c.length << " bytes";
    }
}

TEST(Md5, EveryByteValueCounts) {
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ("e2c865db4162bed963bfaa9ef6ac18f0", md5_string(all, sizeof(all)));
    // The range constructor keeps all 256 bytes. Built from a C string, the text would be empty,
    // since the first byte is NUL.
    EXPECT_EQ(md5_string(all, sizeof(all)), md5_string(std::string(all, all + 256)))
        << "NUL bytes are part of the text";
}

TEST(Md5File, DigestsAndCountsTheWholeFile) {
    SCRATCH_DIR dir;
    std::string content = alphabet_text(10000);  // more than two read blocks
    std::string path = dir.write("data", content);
    char out[MD5_TEXT_SIZE];
    double nbytes = -1;
    EXPECT_EQ(0, md5_file(path.c_str(), out, nbytes));
    EXPECT_EQ(md5_string(content), out);
    EXPECT_EQ(10000.0, nbytes);

    std::string empty = dir.write("empty", "");
    // An empty file is a success, not an error. The count still holds 10000 from the call above,
    // so 0 shows that it is set afresh.
    EXPECT_EQ(0, md5_file(empty.c_str(), out, nbytes));
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", out);
    EXPECT_EQ(0.0, nbytes);
}

TEST(Md5File, GzipHeaderIsCountedButNotDigested) {
    SCRATCH_DIR dir;
    // The explicit length is needed because the header contains NUL bytes; without it the string
    // would stop after three bytes.
    std::string header("\x1f\x8b\x08\x00\x11\x22\x33\x44\x00\x03", 10);
    std::string body = alphabet_text(5000);
    std::string path = dir.write("data.gz", header + body);
    char out[MD5_TEXT_SIZE];
    double nbytes = -1;
    EXPECT_EQ(0, md5_file(path.c_str(), out, nbytes, true));
    // The body is plain text, not compressed data: the bytes after the header are digested as they
    // stand, with no unpacking. The count covers the whole file, 10 + 5000 = 5010.
    EXPECT_EQ(md5_string(body), out);
    EXPECT_EQ(5010.0, nbytes);

    // Three ways to be refused: no gzip signature, a file shorter than the ten-byte header, and a
    // compression method byte of 7 where the accepted header has 8.
    struct {
        const char* name;
        std::string content;
    } not_gzip[] = {
        {"plain", "plain text that is long enough"},
        {"short", std::string("\x1f\x8b\x08\x00", 4)},
        {"wrong_method", std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03", 10)},
    };
    for (const auto& c : not_gzip) {
        std::string p = dir.write(c.name, c.content);
        // Reset each time, so the 0 expected below must come from the refused call itself.
        nbytes = -1;
        EXPECT_EQ(E_BAD_FORMAT, md5_file(p.c_str(), out, nbytes, true)) << c.name;
        EXPECT_EQ(0.0, nbytes) << c.name;
    }
}

TEST(Md5File, MissingAndUnreadableFiles) {
    SCRATCH_DIR dir;
    std::string missing = dir.file("missing");
    char out[MD5_TEXT_SIZE];
    double nbytes = -1;
    testing::internal::CaptureStderr();
    int rc = md5_file(missing.c_str(), out, nbytes);
    // Capturing ends before the first expectation, so that failure messages reach the real stderr.
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(E_FOPEN, rc);
    EXPECT_EQ(0.0, nbytes);
    // Position 0 means that the line naming the path comes before anything else on stderr.
    EXPECT_EQ(0u, said.find("md5_file: can't open " + missing + "\n")) << said;
    EXPECT_NE(std::string::npos, said.find("md5_file: ")) << "perror line follows";

    std::string locked = dir.write("locked", "secret");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    // Other users may enter the directory, so the open fails on the file's own mode and not on the
    // path to it.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    EXPECT_TRUE(run_unprivileged([&] {
        char digest[MD5_TEXT_SIZE];
        double count = -1;
        return md5_file(locked.c_str(), digest, count) == E_FOPEN && count == 0;
    }));
}

}  // namespace
