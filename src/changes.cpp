#include "changes.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "client_files.hpp"

namespace {

// Where the service manager finds the units that packages and administrators install for every
// user.
constexpr std::array<const char*, 4> unit_directories = {
    user_unit_directory_path, "/usr/local/lib/systemd/user", "/usr/lib/systemd/user",
    "/lib/systemd/user"};

} // namespace

bool server_in_place()
{
    struct stat status {};
    if (::fstatat(AT_FDCWD, drop_in_directory_path, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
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
