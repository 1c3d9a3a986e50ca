#include "readers.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_walk.hpp"
#include "regular_files.hpp"

namespace {

// Rights as one class's bits of a mode.
constexpr mode_t may_read = 4;
constexpr mode_t may_search = 1;

// Whether the access control list at path grants rights to every entry it has; everyone where
// it has none. Its stored form is the kernel's: a version, then entries of a tag, the rights and
// an id, little-endian.
Readers acl_grants_everyone(const char* path, mode_t rights)
{
    constexpr std::size_t header_size = 4;
    constexpr std::size_t entry_size = 8;
    constexpr unsigned masked_tags = 0x02 | 0x04 | 0x08; // named users, the group, named groups
    constexpr unsigned mask_tag = 0x10;
    const std::optional<std::string> acl = extended_attribute(path, access_acl_name);
    if (acl && acl->empty())
        return Readers::everyone;
    if (!acl || acl->size() < header_size || (acl->size() - header_size) % entry_size != 0)
        return Readers::unknown;
    const auto field = [&](std::size_t at) {
        return unsigned{static_cast<unsigned char>(acl->at(at))} |
               unsigned{static_cast<unsigned char>(acl->at(at + 1))} << 8U;
    };
    unsigned mask = 07;
    for (std::size_t at = header_size; at < acl->size(); at += entry_size)
        if (field(at) == mask_tag)
            mask = field(at + 2);
    for (std::size_t at = header_size; at < acl->size(); at += entry_size) {
        const unsigned tag = field(at);
        const unsigned granted = field(at + 2) & ((tag & masked_tags) != 0 ? mask : 07U);
        if (tag != mask_tag && (granted & rights) != rights)
            return Readers::not_everyone;
    }
    return Readers::everyone;
}

// Whether path grants rights to its owner, its group, others and its list's entries.
Readers grants_everyone(const char* path, mode_t rights)
{
    struct stat status {};
    if (::fstatat(AT_FDCWD, path, &status, 0) != 0)
        return Readers::unknown;
    const mode_t all_classes = rights << 6U | rights << 3U | rights;
    if ((status.st_mode & all_classes) != all_classes)
        return Readers::not_everyone;
    return acl_grants_everyone(path, rights);
}

} // namespace

Reach reach(const char* path)
{
    Reach found{.readers = Readers::everyone, .there = false, .varies = false};
    bool known = true;
    std::string reached;
    const Walk walk = walk_path(
        path,
        [&](const std::string& directory) {
            const std::optional<bool> in = in_process_files(directory);
            known = in.has_value();
            found.varies = in.value_or(false);
            if (!known || found.varies)
                return false;
            // Walked on as root even so, to learn where the way leads.
            if (found.readers == Readers::everyone)
                found.readers = grants_everyone(directory.c_str(), may_search);
            return true;
        },
        reached);
    if (!known || walk == Walk::failed)
        return {.readers = Readers::unknown, .there = false, .varies = false};
    if (walk != Walk::reached)
        return found; // through the process files, or nothing there for anyone
    struct stat status {};
    if (::fstatat(AT_FDCWD, reached.c_str(), &status, 0) != 0)
        return {.readers = Readers::unknown, .there = false, .varies = false};
    found.there = true;
    if (found.readers == Readers::everyone)
        found.readers = grants_everyone(reached.c_str(),
                                        S_ISDIR(status.st_mode) ? may_read | may_search : may_read);
    return found;
}

Readers readable_by_everyone(const char* path)
{
    const Reach found = reach(path);
    return found.there ? found.readers : Readers::unknown;
}
