#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a FIFO";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISLNK(mode)) return "it is a symbolic link";
    return "it is not a regular file";
}

FileRead Refused(std::string reason) {
    FileRead result;
    result.state = FileRead::State::kRefused;
    result.reason = std::move(reason);
    return result;
}

FileRead RefusedForError(int error) {
    return Refused(std::string("it cannot be opened: ") + std::strerror(error));
}

bool (*g_replaceStepHook)() = nullptr;

// A copy of a regular file's bytes into a new file (for a file system
// without hard links).
bool CopyInto(const std::filesystem::path& from, const std::string& to) {
    const FileRead old = ReadSmallFile(from, SIZE_MAX);
    if (!old.Read()) return false;
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, old.bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// Puts a second name, "<path>.bad", on what stands at path, which itself
// stays where it is: the path never stands empty, whatever happens next. An
// older ".bad" is replaced in one step too. A folder cannot have a second
// name and holds no settings of its own: it is moved aside.
bool KeepOldAsBad(const std::filesystem::path& path, const std::filesystem::path& folder) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0) return errno == ENOENT;
    const std::string bad = BadFilePath(path).string();
    if (S_ISDIR(old.st_mode)) return std::rename(path.c_str(), bad.c_str()) == 0;
    std::string aside = (folder / ("." + path.filename().string() + ".bad.XXXXXX")).string();
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(aside.c_str());
    // link never follows a link at path: the link itself gets the name.
    bool ok =
        ::link(path.c_str(), aside.c_str()) == 0 || (S_ISREG(old.st_mode) && CopyInto(path, aside));
    ok = ok && std::rename(aside.c_str(), bad.c_str()) == 0;
    // When ".bad" already was a name of the same file (a replace whose last
    // step failed left both names on the old file), rename does nothing and
    // succeeds: the second name is removed here. After a rename that moved
    // it, there is nothing left of it to remove.
    ::unlink(aside.c_str());
    return ok;
}

}  // namespace

void SetReplaceStepHookForTests(bool (*hook)()) {
    g_replaceStepHook = hook;
}

FileRead ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // The kind is looked at before opening, so that opening a device has no
    // effect; it is checked again on what was opened.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno == ENOENT) return {};
        return RefusedForError(errno);
    }
    if (!S_ISREG(before.st_mode)) return Refused(KindOf(before.st_mode));

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return Refused(KindOf(S_IFLNK));
        return RefusedForError(errno);
    }
    FileRead result;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        result = RefusedForError(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        result = Refused(KindOf(opened.st_mode));
    } else if (static_cast<std::uintmax_t>(opened.st_size) > maxBytes) {
        result = Refused("it holds " + std::to_string(opened.st_size) + " bytes, more than " +
                         std::to_string(maxBytes));
    } else {
        // Read in pieces to the end, so that a file that grew since is seen.
        constexpr std::size_t kPiece = 64 * 1024;
        std::size_t done = 0;
        for (;;) {
            result.bytes.resize(done + kPiece);
            const ssize_t got = ::read(fd, result.bytes.data() + done, kPiece);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = Refused(std::string("it cannot be read: ") + std::strerror(errno));
                break;
            }
            done += static_cast<std::size_t>(got);
            if (got == 0 || done > maxBytes) break;
        }
        if (done > maxBytes) {
            result = Refused("it holds more than " + std::to_string(maxBytes) + " bytes");
        } else if (!result.Refused()) {
            result.bytes.resize(done);
            result.state = FileRead::State::kRead;
        }
    }
    ::close(fd);
    return result;
}

std::string RefusedFileNotice(const std::filesystem::path& path, std::string_view reason,
                              bool replacedByNextSave) {
    std::string notice = path.string() + " cannot be read (" + std::string(reason) +
                         "). It is left as it is and the recorder goes on with the defaults; ";
    if (replacedByNextSave)
        return notice + "the next change saved replaces it and keeps the old file as " +
               BadFilePath(path).string() + ".";
    return notice + "it is not written until it is put right or removed.";
}

std::string DamagedFileNotice(const std::filesystem::path& path, std::string_view damage) {
    return path.string() + " is damaged (" + std::string(damage) +
           "). The recorder uses what stands whole in it and leaves the rest out; the file is "
           "left as it is until the next change saved, which replaces it and keeps the old file "
           "as " +
           BadFilePath(path).string() + ".";
}

std::filesystem::path BadFilePath(const std::filesystem::path& path) {
    return path.string() + ".bad";
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           bool keepOldAsBad) {
    if (path.empty() || !path.has_filename()) return false;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;

    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && keepOldAsBad) ok = KeepOldAsBad(path, folder);
    // The old file stays at path until this rename puts the new one there in
    // one step. rename replaces a link itself, never the file it points to.
    if (ok && g_replaceStepHook != nullptr && !g_replaceStepHook()) {
        ok = false;
        errno = EIO;
    }
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is durable once the folder is synced.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool EnsurePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if ((status.st_mode & 07777) != 0700) ::chmod(folder.c_str(), 0700);
    return true;
}

}  // namespace platform
