#include "path_walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The kernel gives up on a path after following this many links.
constexpr int most_links = 40;
// statfs()'s f_type of the process file system.
constexpr long process_files_magic = 0x9fa0;

// What the link at path leads to; nothing where that cannot be read whole.
std::optional<std::string> link_target(const std::string& path)
{
    // Filled by readlink as far as it says, and read no further.
    std::array<char, PATH_MAX> target; // NOLINT(cppcoreguidelines-pro-type-member-init)
    const ssize_t size = ::readlinkat(AT_FDCWD, path.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size())
        return std::nullopt;
    return std::string{target.data(), static_cast<std::size_t>(size)};
}

} // namespace

Walk walk_path(const char* path, const std::function<bool(const std::string& directory)>& searched,
               std::string& reached)
{
    // What is left to walk, from at on; a link's target takes the place of its name.
    std::string rest = path;
    std::size_t at = 0;
    reached = "/";
    int links = 0;
    for (;;) {
        at = rest.find_first_not_of('/', at);
        if (at == std::string::npos)
            return Walk::reached;
        const std::size_t end = std::min(rest.find('/', at), rest.size());
        const std::string_view name{rest.data() + at, end - at};
        if (!searched(reached))
            return Walk::stopped;
        at = end;
        if (name == ".")
            continue;
        if (name == "..") {
            reached.erase(std::max<std::size_t>(reached.rfind('/'), 1));
            continue;
        }
        const std::size_t mark = reached.size();
        reached.append(mark > 1 ? "/" : "").append(name);
        struct stat status {};
        if (::fstatat(AT_FDCWD, reached.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Walk::unresolved : Walk::failed;
        if (S_ISLNK(status.st_mode)) {
            if (++links > most_links)
                return Walk::unresolved;
            const std::optional<std::string> target = link_target(reached);
            if (!target)
                return Walk::failed;
            // Back where the link stands, or at the root.
            reached.erase(target->front() == '/' ? 1 : mark);
            rest = *target + rest.substr(at);
            at = 0;
            continue;
        }
        // A name that more names follow must be a directory.
        if (rest.find_first_not_of('/', at) != std::string::npos && !S_ISDIR(status.st_mode))
            return Walk::unresolved;
    }
}

std::optional<bool> in_process_files(const std::string& path)
{
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0)
        return std::nullopt;
    return system.f_type == process_files_magic;
}
