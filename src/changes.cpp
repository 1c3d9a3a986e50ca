#include "changes.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "client_files.hpp"
#include "library_reading.hpp"

namespace {

// Where the service manager finds the units that packages and administrators install for every
// user.
constexpr std::array<const char*, 4> unit_directories = {
    user_unit_directory_path, "/usr/local/lib/systemd/user", "/usr/lib/systemd/user",
    "/lib/systemd/user"};

// Whether anything stands at path but a directory that holds nothing but the tool's own
// drop-ins, which are no sign of the server: what the tool leaves once the packages are purged.
bool holds_others(const char* path)
{
    struct stat status {};
    if (::fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return !is_absent(errno);
    const Directory directory{S_ISDIR(status.st_mode) ? ::opendir(path) : nullptr};
    if (!directory)
        return true;
    errno = 0; // readdir tells the end from a failure only through errno
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != own_drop_in_99 && name != own_drop_in_zz)
            return true;
    }
    return errno != 0;
}

// The first failure, and whether anything was changed before it.
std::optional<Outcome> apply(const Changes& changes, bool& changed_any)
{
    changed_any = false;
    for (const RewriteTarget& target : changes.rewrites) {
        if (std::optional<Outcome> failure = rewrite_target(target))
            return failure;
        changed_any = true;
    }
    for (const UnitMask& mask : changes.masks) {
        if (std::optional<Outcome> failure = mask_unit(changes.directories.user_units.fd(), mask))
            return failure;
        changed_any = true;
    }
    return std::nullopt;
}

// Where the open directories are, by device and inode, which any other descriptor of the same
// directory shares.
std::vector<std::pair<dev_t, ino_t>> places(const std::vector<int>& directories)
{
    std::vector<std::pair<dev_t, ino_t>> found;
    for (const int directory : directories) {
        struct stat status {};
        if (::fstatat(directory, "", &status, AT_EMPTY_PATH) == 0)
            found.emplace_back(status.st_dev, status.st_ino);
    }
    return found;
}

} // namespace

bool server_in_place()
{
    if (holds_others(drop_in_directory_path))
        return true;
    struct stat status {};
    for (const char* directory : unit_directories)
        for (const char* unit : sound_server_units) {
            const std::string path = std::string{directory} + '/' + unit;
            // An empty file, like a link to the null device, is a mask.
            if (look_at(AT_FDCWD, path.c_str(), status) == FileState::regular && status.st_size > 0)
                return true;
        }
    return false;
}

std::vector<int> Changes::changed_directories() const
{
    std::vector<int> found;
    for (const RewriteTarget& target : rewrites)
        if (std::find(found.begin(), found.end(), target.directory) == found.end())
            found.push_back(target.directory);
    if (!masks.empty())
        found.push_back(directories.user_units.fd());
    return found;
}

std::optional<Outcome> learn_changes(Changes& changes)
{
    WorkDirectories& directories = changes.directories;
    directories = {.pulse = open_work_directory(pulse_directory_path),
                   .drop_ins = open_work_directory(drop_in_directory_path),
                   .user_units = open_work_directory(user_unit_directory_path)};
    // client.conf is there, so its directory is too: what it is not is the copy's place.
    std::optional<Outcome> failure;
    if (directories.pulse.state != WorkDirectory::State::open)
        failure = Outcome{RewriteOutcome::error_creating_temporary, pulse_directory_path};
    if (!failure)
        failure = learn_client_files(directories.pulse, directories.drop_ins, changes.rewrites);
    if (!failure)
        failure = learn_user_units(directories.user_units, changes.masks);
    // A refusal changes nothing, so it needs nowhere to write.
    if (failure)
        changes = {};
    return failure;
}

Outcome make_changes(Changes& changes)
{
    bool changed_any = false;
    std::optional<Outcome> failure = apply(changes, changed_any);
    if (failure && failure->kind == RewriteOutcome::changed_meanwhile && !changed_any) {
        const auto allowed = places(changes.changed_directories());
        Changes again;
        if (std::optional<Outcome> relearnt = learn_changes(again))
            return *relearnt;
        const auto needed = places(again.changed_directories());
        const bool confined_enough =
            needed.size() == again.changed_directories().size() &&
            std::all_of(needed.begin(), needed.end(), [&](const auto& place) {
                return std::find(allowed.begin(), allowed.end(), place) != allowed.end();
            });
        if (!confined_enough)
            return *failure;
        if (again.empty())
            return {RewriteOutcome::already_disabled};
        changes = std::move(again);
        failure = apply(changes, changed_any);
    }
    return failure.value_or(Outcome{RewriteOutcome::disabled_now});
}
