// Looking at and opening the files and directories a run works in: opens that never block on
// a FIFO, never follow a link where one could be planted, and tell "nothing there" from a
// failure; and the attributes that say who may use a file.
#pragma once

#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "descriptors.hpp"

// Whether a failed lookup (its errno) means that nothing stands there.
inline bool is_absent(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// What stands at a path, as a reader that opens it finds it.
enum class FileState {
    regular,       // a regular file, once links are followed
    missing,       // nothing there, or a dangling link
    empty_device,  // the null device: opened, it reads as an empty file
    not_regular,   // a directory or socket, or a link circle, or a file where a directory should
                   // be: reading it fails
    unpredictable, // a FIFO or a device other than the null device, which may read anything or
                   // wait for ever, or a path through the process file system, which leads each
                   // process somewhere else
    unusable,      // there, but its state could not be learnt or it could not be opened
};

// The one look at what stands at name in directory, links followed; status is set where
// something is there.
FileState look_at(int directory, const char* name, struct stat& status);

// What a file was when it was read: another file, or the same one written since, differs.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec changed;

    [[nodiscard]] bool same_as(const Identity& other) const;
    // The same file, whatever was written to it since.
    [[nodiscard]] bool same_file_as(const Identity& other) const;
};
Identity identity_of(const struct stat& status);
// What stands at name in the open directory itself, a link not followed: nothing where nothing
// does; false where it cannot be learnt.
bool entry_at(int directory, const char* name, std::optional<Identity>& entry);

// A read lease on a file open for reading only. The kernel refuses it while anyone holds the
// file open for writing, and breaks it as soon as anyone opens it for writing or truncates it,
// holding that opener back until the lease is let go (or, at the latest, for the time in
// /proc/sys/fs/lease-break-time).
enum class Lease {
    held,
    refused,     // someone holds the file open for writing
    unsupported, // the file system gives no leases
};
Lease lease_for_reading(int fd);
// Whether a lease taken on fd still stands, unbroken.
bool lease_unbroken(int fd);

struct OpenedFile {
    FileState state;
    Stream stream;       // set only when state is regular
    Identity identity{}; // of what stream reads
};

// What stands at path, as look_at() says, but missing also where a directory on the way is a
// file; without opening it.
FileState inspect(const char* path);
// Opens path for reading only if it is a regular file: a FIFO would block the run and a
// device would never end.
OpenedFile open_regular(const char* path);
// The same for name in the open directory.
OpenedFile open_regular_at(int directory, const char* name);
// Takes an exclusive lock on a file at path that only root can open, made if missing, so that no
// other user can hold it; waits at most patience_ms for another holder to let go. An invalid
// descriptor when that fails; the lock lasts as long as the descriptor.
FileDescriptor lock_exclusively(const char* path, long patience_ms);

// Where a file's access control list is kept, in the kernel's form.
inline constexpr const char* access_acl_name = "system.posix_acl_access";
// Where the security modules keep a file's labels: SELinux's context, and Smack's access label
// and the labels it gives what runs from the file or maps it. IMA's and EVM's values describe
// the old file's bytes, so they are no labels to keep.
inline constexpr std::array<const char*, 4> security_label_names = {
    "security.selinux", "security.SMACK64", "security.SMACK64EXEC", "security.SMACK64MMAP"};

// An extended attribute's value, of any size: empty where the file has none (or the file system
// keeps none), nothing where it cannot be read.
std::optional<std::string> extended_attribute(const char* path, const char* name);
std::optional<std::string> extended_attribute(int fd, const char* name);

// Who owns a file, who may use it, and how the security modules label it.
struct Attributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string access_acl{}; // none where empty: the mode alone says who may use it
    // By security_label_names; none where empty: the new file keeps what it is given.
    std::array<std::string, security_label_names.size()> labels{};
};
// Those of the open file; nothing where they cannot be learnt, as where the mount has access
// control lists switched off on a file system that may hold one for the file: read without it,
// the list would be lost.
std::optional<Attributes> attributes_of(int fd);

// Whether path leads to a regular file with exactly the owner, group and mode of attributes,
// and no access control list of its own; nothing where that cannot be learnt.
std::optional<bool> has_plain_attributes(const char* path, const Attributes& attributes);

// Whether the open directory's file system may be written to.
bool writable_directory(int directory);
// Whether a rename may replace name in the open directory: nothing mounted over it (a file
// bind-mounted there, say), and neither it nor the directory immutable or append-only (chattr
// +i, +a). As far as the kernel tells (mounts since Linux 5.8); where it cannot, the rename
// fails all the same.
bool replaceable(int directory, const char* name);

// A directory that a run works in, opened once and held while it runs.
struct WorkDirectory {
    enum class State {
        open,
        absent,   // nothing there, or a dangling link
        unusable, // something there that could not be opened as a directory
    };
    State state;
    Directory handle; // set only when open

    [[nodiscard]] int fd() const { return ::dirfd(handle.get()); }
};
WorkDirectory open_work_directory(const char* path);
