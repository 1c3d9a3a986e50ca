#include "path_walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The kernel gives up on a path after following this many links.
constexpr int most_links = 40;
// statfs()'s f_type of the process file system.
constexpr long process_files_magic = 0x9fa0;

// Adds the names of path to names, so that the first to be looked up is the last.
void push_names(std::string_view path, std::vector<std::string>& names)
{
    std::vector<std::string> in_order;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            in_order.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    names.insert(names.end(), in_order.rbegin(), in_order.rend());
}

std::optional<bool> in_process_files(const std::string& path)
{
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0)
        return std::nullopt;
    return system.f_type == process_files_magic;
}

} // namespace

Walk walk_path(const char* path, const std::function<bool(const std::string& directory)>& searched,
               std::string& reached)
{
    reached.assign(1, '/');
    std::vector<std::string> names;
    push_names(path, names);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (!searched(reached))
            return Walk::stopped;
        if (name == ".")
            continue;
        if (name == "..") {
            reached.erase(std::max<std::size_t>(reached.rfind('/'), 1));
            continue;
        }
        std::string next = (reached == "/" ? "" : reached) + '/' + name;
        struct stat status {};
        if (::lstat(next.c_str(), &status) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Walk::unresolved : Walk::failed;
        if (S_ISLNK(status.st_mode)) {
            if (++links > most_links)
                return Walk::unresolved;
            std::array<char, PATH_MAX> target{};
            const ssize_t size = ::readlink(next.c_str(), target.data(), target.size());
            if (size <= 0 || static_cast<std::size_t>(size) >= target.size())
                return Walk::failed;
            const std::string_view leads_to{target.data(), static_cast<std::size_t>(size)};
            if (leads_to.front() == '/')
                reached.erase(1); // back at the root
            push_names(leads_to, names);
            continue;
        }
        if (!names.empty() && !S_ISDIR(status.st_mode))
            return Walk::unresolved;
        reached = std::move(next);
    }
    return Walk::reached;
}

std::optional<bool> leads_through_process_files(const char* path)
{
    bool known = true;
    std::string reached;
    const Walk walk = walk_path(
        path,
        [&](const std::string& directory) {
            const std::optional<bool> in = in_process_files(directory);
            known = in.has_value();
            return in == false;
        },
        reached);
    if (!known || walk == Walk::failed)
        return std::nullopt;
    if (walk == Walk::stopped)
        return true;
    if (walk == Walk::unresolved)
        return false; // the kernel fails it for every process alike
    return in_process_files(reached);
}
