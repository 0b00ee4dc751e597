// Shared memory between two programs of one user: found through the run-time
// folder, never by a name another user could create first.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class SharedMemory : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& name : m_planted) shm_unlink(name.c_str());
    }
    // A block made by hand, as another program (or user) would.
    std::string Plant(mode_t mode, uid_t owner) {
        const std::string name = "/" + m_name + "-planted";
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, 4096), 0);
        EXPECT_EQ(fchmod(fd, mode), 0);
        if (owner != geteuid()) {
            EXPECT_EQ(fchown(fd, owner, owner), 0);
        }
        close(fd);
        m_planted.push_back(name);
        return name;
    }
    void Publish(const std::string& systemName) {
        testsupport::WriteBytes(platform::SharedMemoryBlock::NameFile(m_folder, m_name),
                                systemName);
    }
    bool Exists(const std::string& systemName) {
        return fs::exists(fs::path("/dev/shm") / systemName.substr(1));
    }

    testsupport::TempFolder m_temp{"shm-"};
    const fs::path m_folder = m_temp.Path();
    const std::string m_name = "TestBlock" + std::to_string(getpid());
    std::vector<std::string> m_planted;
};

}  // namespace

TEST_F(SharedMemory, TheOpenerFindsTheCreatorsRandomlyNamedBlock) {
    // The old fixed name, taken first by someone else, is no obstacle.
    const std::string fixed = "/" + m_name + "-" + std::to_string(geteuid());
    const int squat = shm_open(fixed.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(squat, 0);
    close(squat);
    m_planted.push_back(fixed);

    platform::SharedMemoryBlock created, again;
    ASSERT_TRUE(created.Create(m_folder, m_name, 1024));
    EXPECT_NE(created.SystemName(), fixed);
    EXPECT_EQ(created.SystemName().rfind(fixed + "-", 0), 0u);
    EXPECT_EQ(created.SystemName().size(), fixed.size() + 1 + 32);
    struct stat info {};
    ASSERT_EQ(stat(platform::SharedMemoryBlock::NameFile(m_folder, m_name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    platform::SharedMemoryBlock opened;
    ASSERT_TRUE(opened.Open(m_folder, m_name, 1024));
    ASSERT_TRUE(created.WriteWord(4, 0x12345678));
    EXPECT_EQ(opened.ReadWord(4), 0x12345678u);
    EXPECT_FALSE(opened.Open(m_folder, m_name, 2048));  // smaller than asked for

    // A second creator publishes a name of its own; the first one's close
    // leaves the newer name file alone.
    ASSERT_TRUE(again.Create(m_folder, m_name, 1024));
    EXPECT_NE(again.SystemName(), created.SystemName());
    const std::string first = created.SystemName();
    created.Close();
    EXPECT_FALSE(Exists(first));
    ASSERT_TRUE(opened.Open(m_folder, m_name, 1024));
    EXPECT_EQ(opened.SystemName(), again.SystemName());
    const std::string second = again.SystemName();
    again.Close();
    EXPECT_FALSE(Exists(second));
    EXPECT_FALSE(fs::exists(platform::SharedMemoryBlock::NameFile(m_folder, m_name)));
    EXPECT_FALSE(opened.Open(m_folder, m_name, 1024));  // nothing published
}

TEST_F(SharedMemory, ABlockThatIsNotPrivateToThisUserIsRefused) {
    platform::SharedMemoryBlock opened;
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {
        {"readable by others", 0644, false},
        {"writable by the group", 0660, false},
        {"another user's", 0600, true},
    };
    for (const Case& c : cases) {
        if (c.otherOwner && geteuid() != 0) continue;  // only root can give a block away
        const std::string name = Plant(c.mode, c.otherOwner ? 65534 : geteuid());
        Publish(name);
        EXPECT_FALSE(opened.Open(m_folder, m_name, 1024)) << c.what;
        shm_unlink(name.c_str());
    }
    // A name file that is a link, or names something outside /dev/shm's top.
    const std::string good = Plant(0600, geteuid());
    const fs::path nameFile = platform::SharedMemoryBlock::NameFile(m_folder, m_name);
    testsupport::WriteBytes(m_folder / "elsewhere", good);
    fs::remove(nameFile);
    fs::create_symlink(m_folder / "elsewhere", nameFile);
    EXPECT_FALSE(opened.Open(m_folder, m_name, 1024));
    fs::remove(nameFile);
    Publish("/../" + good.substr(1));
    EXPECT_FALSE(opened.Open(m_folder, m_name, 1024));
    Publish(good);
    EXPECT_TRUE(opened.Open(m_folder, m_name, 1024));
}
