#include "pending_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A pending file's copy is named after the file it is to replace.
constexpr std::string_view copy_suffix = ".tmp";

// Sets the attribute to value, or removes it where value is empty.
bool set_attribute(int fd, const char* name, const std::string& value)
{
    if (!value.empty())
        return ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
    return ::fremovexattr(fd, name) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// What stands at a copy's path: nothing, a copy left behind (a regular file with no other
// name), or anything else, which is not the tool's to touch.
enum class CopyPath { free, left_behind, taken };
CopyPath look_at_copy(int directory, const std::string& copy)
{
    struct stat status {};
    if (::fstatat(directory, copy.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? CopyPath::free : CopyPath::taken;
    // One that is immutable or append-only, or mounted over, cannot be removed.
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && replaceable(directory, copy.c_str())
               ? CopyPath::left_behind
               : CopyPath::taken;
}

// Exchanges the two names in the directory, or makes to a new name that nothing may stand at;
// false with EINVAL where the file system cannot.
bool rename_with(int directory, const char* from, const char* to, unsigned flags)
{
    return ::renameat2(directory, from, directory, to, flags) == 0;
}

bool give_attributes(int fd, const Attributes& attributes)
{
    if (::fchown(fd, attributes.owner, attributes.group) != 0 ||
        !set_attribute(fd, access_acl_name, attributes.access_acl) ||
        ::fchmod(fd, attributes.mode & 07777) != 0)
        return false;
    for (std::size_t at = 0; at < security_label_names.size(); ++at)
        if (!attributes.labels.at(at).empty() &&
            !set_attribute(fd, security_label_names.at(at), attributes.labels.at(at)))
            return false;
    return true;
}

} // namespace

std::string PendingFile::copy_of(const std::string& target)
{
    return target + std::string{copy_suffix};
}

std::optional<PendingFile> PendingFile::create(int directory, std::string target)
{
    const std::string copy = copy_of(target);
    // A copy left by an earlier run is removed, not reused: whoever made it may hold it open
    // still, and would read what is written to it.
    switch (look_at_copy(directory, copy)) {
    case CopyPath::free:
        break;
    case CopyPath::left_behind:
        if (::unlinkat(directory, copy.c_str(), 0) != 0)
            return std::nullopt;
        break;
    case CopyPath::taken:
        return std::nullopt;
    }
    // Made anew, and readable by root alone until it is committed.
    FileDescriptor fd{::openat(directory, copy.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0600)};
    if (!fd.valid())
        return std::nullopt;
    Stream stream = adopt(fd, "w");
    if (!stream)
        return std::nullopt;
    return PendingFile{directory, std::move(target), std::move(stream)};
}

PendingFile::Obstacle PendingFile::obstacle(int directory, const std::string& target)
{
    const std::string copy = copy_of(target);
    // The longest name that Linux's file systems hold.
    if (copy.size() > NAME_MAX || look_at_copy(directory, copy) == CopyPath::taken ||
        !writable_directory(directory))
        return Obstacle::copy;
    if (!replaceable(directory, target.c_str()))
        return Obstacle::target;
    return Obstacle::none;
}

PendingFile::PendingFile(int directory, std::string target, Stream stream) noexcept
    : directory_{directory}, target_{std::move(target)}, stream_{std::move(stream)}
{
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : directory_{other.directory_}, target_{std::move(other.target_)},
      stream_{std::move(other.stream_)}, pending_{std::exchange(other.pending_, false)}
{
}

PendingFile::~PendingFile()
{
    if (!pending_)
        return;
    stream_.reset();
    // A copy left behind harms nothing: the file it was to replace is intact either way.
    (void)::unlinkat(directory_, copy_name().c_str(), 0);
}

std::string PendingFile::copy_name() const
{
    return copy_of(target_);
}

bool PendingFile::write(std::string_view line)
{
    std::FILE* out = stream_.get();
    return out != nullptr && std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
           std::fputc('\n', out) != EOF && std::fflush(out) == 0;
}

PendingFile::Commit PendingFile::commit(const Attributes& attributes, const Replaced& replaced)
{
    if (!stream_)
        return Commit::not_written;
    const int fd = ::fileno(stream_.get());
    struct stat status {};
    if (!give_attributes(fd, attributes) || ::fsync(fd) != 0 ||
        ::fstatat(fd, "", &status, AT_EMPTY_PATH) != 0 || std::fclose(stream_.release()) != 0)
        return Commit::not_written;
    if (!still_judged(replaced))
        return Commit::changed;
    return put_in_place(replaced, identity_of(status));
}

bool PendingFile::still_judged(const Replaced& replaced) const
{
    std::optional<Identity> entry;
    return replaced.read_as_judged && (replaced.leased < 0 || lease_unbroken(replaced.leased)) &&
           entry_at(directory_, target_.c_str(), entry) &&
           entry.has_value() == replaced.entry.has_value() &&
           (!entry || entry->same_as(*replaced.entry));
}

bool PendingFile::move_without_exchange(const char* from, const char* to, bool to_new_name) const
{
    if (!to_new_name)
        return ::renameat(directory_, from, directory_, to) == 0;
    // A second name fails where any stands already, on every file system; then the copy's name
    // goes (should that fail, it stays a second name of the new file, which no run touches).
    if (::linkat(directory_, from, directory_, to, 0) != 0)
        return false;
    (void)::unlinkat(directory_, from, 0);
    return true;
}

PendingFile::Commit PendingFile::put_in_place(const Replaced& replaced, const Identity& copy)
{
    const std::string copy_path = copy_name();
    const char* const from = copy_path.c_str();
    const char* const to = target_.c_str();
    // Where the file system can do neither, the look just taken is the last.
    const unsigned how = replaced.entry ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    const bool swapped = rename_with(directory_, from, to, how);
    if (!swapped && (errno != EINVAL || !move_without_exchange(from, to, !replaced.entry)))
        return errno == EEXIST ? Commit::changed : Commit::not_replaced;
    // What the exchange took out stands at the copy's name: the file judged, which no one
    // opened for writing meanwhile, or it goes back.
    std::optional<Identity> out;
    if (swapped && replaced.entry &&
        (!entry_at(directory_, from, out) || !out || !out->same_file_as(*replaced.entry) ||
         (replaced.leased >= 0 && !lease_unbroken(replaced.leased)))) {
        // Only while the copy still stands there: what a later writer put in its place wins.
        std::optional<Identity> in;
        if (!entry_at(directory_, to, in) || !in || !in->same_file_as(copy)) {
            pending_ = false;
            return Commit::changed;
        }
        if (!rename_with(directory_, from, to, RENAME_EXCHANGE)) {
            pending_ = false; // the other writer's file stands at the copy's name: kept
            return Commit::not_replaced;
        }
        // The copy comes back to its name, to be removed; anything else there is left alone.
        // Synced, so that a crash does not bring the exchange back.
        pending_ = entry_at(directory_, from, out) && out && out->same_file_as(copy);
        return ::fsync(directory_) == 0 ? Commit::changed : Commit::not_replaced;
    }
    pending_ = false;
    // The old file, which a later run removes should this fail.
    if (swapped && replaced.entry)
        (void)::unlinkat(directory_, from, 0);
    return ::fsync(directory_) == 0 ? Commit::done : Commit::not_replaced;
}
