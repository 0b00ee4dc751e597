#pragma once
// Disk queries: which file system (device) a folder lives on, how much room
// it has, and which local file systems are mounted. Stands in for drive
// letters and drive types: a "drive" is a mounted file system, identified by
// its device number.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct VolumeSpace {
    std::uint64_t device = 0;     // st_dev of the folder (or its nearest existing parent)
    std::uint64_t freeBytes = 0;  // available to an unprivileged writer
    std::uint64_t totalBytes = 0;
    // The file system's own identity (statvfs f_fsid), which stays the same
    // across reboots and mount points where the file system keeps it in its
    // superblock (ext4, btrfs); 0 when it gives none.
    std::uint64_t fileSystemId = 0;
};

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::uint64_t device = 0;
    bool local = false;  // a local storage file system (not network, not a pseudo file system)
};

// The seam through which the store sees disks, so that tests can control
// devices and free space.
class DiskSpaceProbe {
public:
    virtual ~DiskSpaceProbe() = default;
    // Measures the file system holding the folder; a folder that does not
    // exist yet is measured at its nearest existing parent. False when
    // nothing could be measured.
    virtual bool Measure(const std::filesystem::path& folder, VolumeSpace* out) = 0;
    // Every mounted file system, one entry per device (the first mount wins).
    virtual std::vector<MountEntry> Mounts() = 0;
};

// The real probe: statvfs, stat and /proc/self/mountinfo.
DiskSpaceProbe& SystemDiskSpace();

// Whether a file system type names local storage; network and pseudo file
// systems are not.
bool IsLocalFileSystem(const std::string& fsType);

// Parses mountinfo text (the format of /proc/self/mountinfo).
std::vector<MountEntry> ParseMountInfo(const std::string& text);

}  // namespace platform
