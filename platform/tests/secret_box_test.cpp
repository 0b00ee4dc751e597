#include "platform/secret_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class SecretBoxTest : public ::testing::Test {
protected:
    fs::path KeyFile() const { return m_folder / "Config.key"; }

    testsupport::TempFolder m_temp{"secrettest-"};
    fs::path m_folder = m_temp.Path();
};

}  // namespace

TEST_F(SecretBoxTest, ProtectedValuesOpenWithTheSameKeyFileOnly) {
    const std::string plains[] = {"", "s3cret", std::string(79, 'p'), "p=w;[x] \xE5\xAF\x86"};
    platform::SecretBox box(KeyFile());
    for (const std::string& plain : plains) {
        std::string sealed;
        ASSERT_TRUE(box.Protect(plain, &sealed)) << plain;
        EXPECT_TRUE(platform::SecretBox::IsProtected(sealed));
        EXPECT_EQ(sealed.find_first_of("\r\n"), std::string::npos);
        if (!plain.empty()) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }

        // Another object on the same key file, as after a restart.
        platform::SecretBox later(KeyFile());
        std::string opened = "stale";
        EXPECT_TRUE(later.Unprotect(sealed, &opened));
        EXPECT_EQ(opened, plain);
    }

    // A fresh nonce each time: the same secret never gives the same text.
    std::string first, second;
    ASSERT_TRUE(box.Protect("same", &first));
    ASSERT_TRUE(box.Protect("same", &second));
    EXPECT_NE(first, second);

    // The key file: 32 bytes, readable by its owner only.
    struct stat info {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    // Another installation's key opens nothing.
    platform::SecretBox other(m_folder / "Other.key");
    std::string foreign;
    ASSERT_TRUE(other.Protect("s3cret", &foreign));
    std::string opened = "stale";
    EXPECT_FALSE(box.Unprotect(foreign, &opened));
    EXPECT_EQ(opened, "");
}

TEST_F(SecretBoxTest, DamagedOrForeignTextsAreRefused) {
    platform::SecretBox box(KeyFile());
    std::string sealed;
    ASSERT_TRUE(box.Protect("s3cret", &sealed));

    std::string flipped = sealed;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const std::string damaged[] = {
        flipped,
        sealed.substr(0, sealed.size() - 4),                 // cut short
        std::string(platform::SecretBox::kPrefix),           // nothing after the prefix
        std::string(platform::SecretBox::kPrefix) + "AAAA",  // shorter than nonce and tag
        std::string(platform::SecretBox::kPrefix) + "not base64 at all!",
        "s3cret",  // a plain value is not the protected form
    };
    for (const std::string& text : damaged) {
        std::string opened = "stale";
        EXPECT_FALSE(box.Unprotect(text, &opened)) << text;
        EXPECT_EQ(opened, "") << text;
    }
}

TEST_F(SecretBoxTest, AKeyFileIsNeverReplacedNorMadeWhenOnlyReading) {
    std::string sealed;
    {
        platform::SecretBox writer(KeyFile());
        ASSERT_TRUE(writer.Protect("s3cret", &sealed));
    }
    // Opening needs the key but never creates one.
    platform::SecretBox missing(m_folder / "Missing.key");
    std::string opened;
    EXPECT_FALSE(missing.Unprotect(sealed, &opened));
    EXPECT_FALSE(fs::exists(m_folder / "Missing.key"));

    // A second protecting object uses the key that exists.
    platform::SecretBox second(KeyFile());
    std::string again;
    ASSERT_TRUE(second.Protect("other", &again));
    platform::SecretBox reader(KeyFile());
    ASSERT_TRUE(reader.Unprotect(sealed, &opened));
    EXPECT_EQ(opened, "s3cret");

    // A key file of the wrong size is refused and left as it is.
    const fs::path broken = m_folder / "Broken.key";
    std::ofstream(broken) << "short";
    platform::SecretBox refused(broken);
    EXPECT_FALSE(refused.Protect("x", &again));
    EXPECT_EQ(again, "");
    EXPECT_EQ(fs::file_size(broken), 5u);

    // A FIFO in the key's place is refused at once, not waited on.
    const fs::path fifo = m_folder / "Fifo.key";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::SecretBox piped(fifo);
    EXPECT_FALSE(piped.Unprotect(sealed, &opened));
    EXPECT_TRUE(fs::is_fifo(fifo));
}
