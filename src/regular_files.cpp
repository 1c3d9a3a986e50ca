#include "regular_files.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

WorkDirectory open_work_directory(const char* path)
{
    Directory handle{::opendir(path)};
    if (handle)
        return {WorkDirectory::State::open, std::move(handle)};
    return {is_absent(errno) ? WorkDirectory::State::absent : WorkDirectory::State::unusable,
            nullptr};
}

namespace {

bool is_null_device(const struct stat& status)
{
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// Most values are short and read in one call into a buffer on the stack, which is not cleared
// first: only what the call writes is kept. A longer one is asked for its size, then read; one
// that grows in between is asked for again.
template <typename Get> std::optional<std::string> read_attribute(Get get)
{
    std::array<char, 512> small; // NOLINT(cppcoreguidelines-pro-type-member-init)
    ssize_t read = get(small.data(), small.size());
    if (read >= 0)
        return std::string{small.data(), static_cast<std::size_t>(read)};
    while (errno == ERANGE) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            break;
        const std::unique_ptr<char[]> value{new char[static_cast<std::size_t>(size) + 1]};
        read = get(value.get(), static_cast<std::size_t>(size));
        if (read >= 0)
            return std::string{value.get(), static_cast<std::size_t>(read)};
    }
    if (errno == ENODATA || errno == ENOTSUP)
        return std::string{};
    return std::nullopt;
}

} // namespace

FileState look_at(int directory, const char* name, struct stat& status)
{
    if (::fstatat(directory, name, &status, 0) != 0) {
        if (errno == ENOENT)
            return FileState::missing;
        // The reader's own open fails the same way.
        return errno == ELOOP || errno == ENOTDIR ? FileState::not_regular : FileState::unusable;
    }
    if (S_ISREG(status.st_mode))
        return FileState::regular;
    if (is_null_device(status))
        return FileState::empty_device;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return FileState::unpredictable;
    return FileState::not_regular;
}

bool Identity::same_file_as(const Identity& other) const
{
    return device == other.device && inode == other.inode;
}

bool Identity::same_as(const Identity& other) const
{
    return same_file_as(other) && size == other.size && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

Identity identity_of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_ctim};
}

bool entry_at(int directory, const char* name, std::optional<Identity>& entry)
{
    struct stat status {};
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        entry = identity_of(status);
    else if (is_absent(errno))
        entry.reset();
    else
        return false;
    return true;
}

Lease lease_for_reading(int fd)
{
    // The kernel tells a broken lease by a signal, SIGIO unless told otherwise, which would end
    // the run; whether it still stands is asked instead.
    (void)std::signal(SIGIO, SIG_IGN);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return Lease::held;
    return errno == EAGAIN ? Lease::refused : Lease::unsupported;
}

bool lease_unbroken(int fd)
{
    // While it is being broken, the lease reads as what it is being broken to.
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

FileState inspect(const char* path)
{
    struct stat status {};
    errno = 0;
    const FileState state = look_at(AT_FDCWD, path, status);
    // A file where a directory on the way should be leaves no room for it.
    return state == FileState::not_regular && errno == ENOTDIR ? FileState::missing : state;
}

std::optional<std::string> extended_attribute(const char* path, const char* name)
{
    return read_attribute(
        [&](char* value, std::size_t size) { return ::getxattr(path, name, value, size); });
}

std::optional<std::string> extended_attribute(int fd, const char* name)
{
    return read_attribute(
        [&](char* value, std::size_t size) { return ::fgetxattr(fd, name, value, size); });
}

bool writable_directory(int directory)
{
    struct statfs system {};
    return ::fstatfs(directory, &system) == 0 && (system.f_flags & ST_RDONLY) == 0;
}

bool replaceable(int directory, const char* name)
{
    // STATX_ATTR_IMMUTABLE, _APPEND (Linux 4.11) and _MOUNT_ROOT (5.8), which the C library's
    // headers define only since 2.32.
    constexpr unsigned immutable = 0x10;
    constexpr unsigned append_only = 0x20;
    constexpr unsigned mount_root = 0x2000;
    const auto attributes = [&](const char* path, int flags) {
        struct statx status {};
        return ::statx(directory, path, flags, 0, &status) == 0
                   ? status.stx_attributes_mask & status.stx_attributes
                   : 0;
    };
    return (attributes("", AT_EMPTY_PATH) & (immutable | append_only)) == 0 &&
           (attributes(name, AT_SYMLINK_NOFOLLOW) & (immutable | append_only | mount_root)) == 0;
}

// Whether the file system of fd may hold an access control list that a mount with lists
// switched off does not show: all but those known to hold none.
bool may_hide_acl(int fd)
{
    // Each fits in 32 bits, as f_type does on 32-bit systems.
    constexpr std::array<std::uint32_t, 8> holding_none = {
        0x01021994, // tmpfs, built without lists
        0x858458f6, // ramfs
        0x4d44,     // FAT
        0x2011bab0, // exFAT
        0x9660,     // ISO 9660
        0x73717368, // SquashFS
        0x6969,     // NFS, whose lists are the server's
        0x9fa0,     // the process file system
    };
    struct statfs system {};
    return ::fstatfs(fd, &system) != 0 ||
           std::find(holding_none.begin(), holding_none.end(),
                     static_cast<std::uint32_t>(system.f_type)) == holding_none.end();
}

std::optional<Attributes> attributes_of(int fd)
{
    struct stat status {};
    if (::fstatat(fd, "", &status, AT_EMPTY_PATH) != 0)
        return std::nullopt;
    errno = 0; // which tells, after an empty list, whether the mount has lists at all
    std::optional<std::string> acl = extended_attribute(fd, access_acl_name);
    if (!acl || (acl->empty() && errno == ENOTSUP && may_hide_acl(fd)))
        return std::nullopt;
    Attributes attributes{.owner = status.st_uid,
                          .group = status.st_gid,
                          .mode = status.st_mode & 07777,
                          .access_acl = std::move(*acl)};
    for (std::size_t at = 0; at < security_label_names.size(); ++at) {
        std::optional<std::string> label = extended_attribute(fd, security_label_names.at(at));
        if (!label)
            return std::nullopt;
        attributes.labels.at(at) = std::move(*label);
    }
    return attributes;
}

std::optional<bool> has_plain_attributes(const char* path, const Attributes& attributes)
{
    struct stat status {};
    const std::optional<std::string> acl = extended_attribute(path, access_acl_name);
    const FileState state = look_at(AT_FDCWD, path, status);
    if (!acl || state == FileState::unusable)
        return std::nullopt;
    return state == FileState::regular && status.st_uid == attributes.owner &&
           status.st_gid == attributes.group && (status.st_mode & 07777) == attributes.mode &&
           acl->empty();
}

OpenedFile open_regular(const char* path)
{
    return open_regular_at(AT_FDCWD, path);
}

OpenedFile open_regular_at(int directory, const char* name)
{
    struct stat status {};
    if (const FileState state = look_at(directory, name, status); state != FileState::regular)
        return {state, {}};
    // Something else may have taken the file's place since: never wait on it, check again.
    FileDescriptor fd{::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd.valid() || ::fstatat(fd.get(), "", &status, AT_EMPTY_PATH) != 0 ||
        !S_ISREG(status.st_mode))
        return {FileState::unusable, {}};
    Stream stream = adopt(fd, "r");
    if (!stream)
        return {FileState::unusable, {}};
    return {FileState::regular, std::move(stream), identity_of(status)};
}

FileDescriptor lock_exclusively(const char* path, long patience_ms)
{
    constexpr long pause_ms = 10;
    FileDescriptor fd{::openat(
        AT_FDCWD, path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
    struct stat status {};
    // Anyone who could open it could lock it.
    if (!fd.valid() || ::fstatat(fd.get(), "", &status, AT_EMPTY_PATH) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != 0 || (status.st_mode & 0077) != 0)
        return FileDescriptor{-1};
    for (long waited = 0;; waited += pause_ms) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK || waited >= patience_ms)
            return FileDescriptor{-1};
        const timespec pause{0, pause_ms * 1000 * 1000};
        (void)::nanosleep(&pause, nullptr); // woken early, it only tries sooner
    }
}
