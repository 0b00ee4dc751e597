/*
 * Checks the parsing of Linux mount tables on a fixed text and the measuring of free space on the
 * real temporary folder.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

TEST(DiskSpace, ParsesMountInfo) {
    // The lines carry none, one or two optional fields before the lone "-", so the columns after
    // it have no fixed position. "\040" is the octal escape for a space in a mount point. Six
    // lines give four mounts: the second 8:1 line and the garbage line yield none.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:25 / /proc rw,nosuid - proc proc rw\n"
        "41 22 8:17 / /mnt/my\\040disk rw master:2 shared:3 - xfs /dev/sdb1 rw\n"
        "42 22 0:50 / /srv/nas rw - nfs4 server:/export rw\n"
        "43 22 8:1 /sub /bind rw - ext4 /dev/sda1 rw\n"
        "garbage line\n";
    const auto mounts = platform::ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 4u);  // the bind mount of 8:1 is the same drive
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].device, makedev(8, 1));
    EXPECT_TRUE(mounts[0].local);
    EXPECT_FALSE(mounts[1].local);
    EXPECT_EQ(mounts[2].mountPoint, "/mnt/my disk");
    EXPECT_EQ(mounts[2].fsType, "xfs");
    EXPECT_TRUE(mounts[2].local);
    EXPECT_FALSE(mounts[3].local);
}

TEST(DiskSpace, MeasuresTheNearestExistingFolder) {
    const auto temp = std::filesystem::temp_directory_path();
    platform::VolumeSpace parent, missing;
    ASSERT_TRUE(platform::SystemDiskSpace().Measure(temp, &parent));
    // None of the three folders needs to exist; the answer must then come from the temporary
    // folder above them, hence the same device below.
    ASSERT_TRUE(platform::SystemDiskSpace().Measure(temp / "no" / "such" / "folder", &missing));
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(parent.device, st.st_dev);
    EXPECT_EQ(missing.device, parent.device);
    EXPECT_GT(parent.totalBytes, 0u);
    EXPECT_LE(parent.freeBytes, parent.totalBytes);
    EXPECT_FALSE(platform::SystemDiskSpace().Mounts().empty());
}

}  // namespace
