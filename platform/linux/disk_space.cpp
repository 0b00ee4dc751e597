/*
 * Measures the space on the volume that holds a folder and lists the mounted volumes from the
 * kernel's mountinfo text. The probe passes that text to ParseMountInfo, which keeps one entry per
 * device number, decodes its mount point and marks it local or not by its file system type.
 * Malformed lines are dropped without ending the parse.
 */
#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

// Mount points in mountinfo escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. "\040" is read as octal 40, which is 32, a
        // blank; the index then moves past the digits. Anything else is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

class SystemProbe : public DiskSpaceProbe {
public:
    // Works for a folder that does not exist yet: it measures the nearest existing parent. On
    // false, out is left untouched.
    bool Measure(const std::filesystem::path& folder, VolumeSpace* out) override {
        std::error_code error;
        std::filesystem::path at = std::filesystem::absolute(folder, error);
        if (error) return false;
        struct stat st {};
        while (::stat(at.c_str(), &st) != 0) {
            // The root has no relative part, so the climb ends there.
            if (!at.has_relative_path()) return false;
            at = at.parent_path();
        }
        struct statvfs vfs {};
        if (::statvfs(at.c_str(), &vfs) != 0) return false;
        out->device = st.st_dev;
        // f_bavail counts the blocks open to unprivileged users, and f_frsize is their unit: 1000
        // blocks of 4096 bytes give 4096000. The cast makes the product 64 bits wide.
        out->freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        out->totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
        out->fileSystemId = static_cast<std::uint64_t>(vfs.f_fsid);
        return true;
    }

    std::vector<MountEntry> Mounts() override {
        // If the file cannot be opened, the text stays empty and so does the list.
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream text;
        text << in.rdbuf();
        return ParseMountInfo(text.str());
    }
};

}  // namespace

bool IsLocalFileSystem(const std::string& fsType) {
    static const std::set<std::string> kNotLocal = {
        // pseudo file systems
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs",
        "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "ramfs", "squashfs", "iso9660",
        // network file systems
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "fuse.sshfs", "afs",
        "davfs", "fuse.rclone"};
    // An unlisted type counts as local: "ext4" gives true, "nfs4" false. An empty type is not
    // local.
    return !fsType.empty() && kNotLocal.count(fsType) == 0;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    std::set<std::uint64_t> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source ...
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options)) continue;
        // The number of optional fields varies, so they are skipped up to the lone "-"; the type
        // follows it. A line without the dash is dropped.
        while (fields >> field && field != "-") {
        }
        std::string fsType;
        if (field != "-" || !(fields >> fsType)) continue;
        const std::size_t colon = majorMinor.find(':');
        if (colon == std::string::npos) continue;
        unsigned long major = 0, minor = 0;
        // stoul throws on text that is not a number or is too large; only that line is lost.
        try {
            major = std::stoul(majorMinor.substr(0, colon));
            minor = std::stoul(majorMinor.substr(colon + 1));
        } catch (...) {
            continue;
        }
        const std::uint64_t device = makedev(major, minor);
        // A device mounted in several places, as with bind mounts, is listed once, under the first
        // mount point in the text.
        if (!seen.insert(device).second) continue;
        MountEntry entry;
        entry.mountPoint = UnescapeMountField(mountPoint);
        entry.fsType = fsType;
        entry.device = device;
        entry.local = IsLocalFileSystem(fsType);
        mounts.push_back(entry);
    }
    return mounts;
}

DiskSpaceProbe& SystemDiskSpace() {
    static SystemProbe probe;
    return probe;
}

}  // namespace platform
