// pulse-autospawn-off: switches off the sound server's automatic start for every user: in
// /etc/pulse/client.conf, in two drop-ins of its own and in any other file that would switch it
// on again, so that the client library ends up with autospawn off in every locale, and by
// masking the per-user units that the service manager would start; then says in one sentence
// what happened.
#include "changes.hpp"
#include "client_files.hpp"
#include "confinement.hpp"
#include "descriptors.hpp"
#include "outcome.hpp"
#include "regular_files.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// In root's own directory, so that no other user can open it, let alone hold it; the lock goes
// with the machine's next boot.
constexpr const char* lock_path = "/run/pulse-autospawn-off.lock";
// Long enough for any other run to finish, short enough that a stuck one is reported.
constexpr long lock_patience_ms = 10000;

// Standard output is the tool's only channel, so a failed message has nowhere to be reported.
void say(std::string_view text)
{
    (void)std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
    (void)std::fflush(stdout);
}

// With a standard descriptor closed (`>&-`), the next file opened would take its number and
// receive what is meant for it, the sentence among it: each closed one is opened on the null
// device before anything else is opened.
bool open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            ::openat(AT_FDCWD, "/dev/null", O_RDWR) != fd)
            return false;
    return true;
}

// Every run ends with one sentence and exit status 0.
int finish(const Outcome& outcome)
{
    say(sentence(outcome));
    return 0;
}

} // namespace

int main()
{
    const bool standard_descriptors = open_standard_descriptors();
    say("");
    say("");
    if (!standard_descriptors)
        return finish({RewriteOutcome::error_opening, "/dev/null"});
    if (::geteuid() != 0)
        return finish({RewriteOutcome::not_root});
    // Only a missing file, with nothing else of the server there, means the sound server is
    // absent. Whatever else is there must be a regular file, and is not opened otherwise: a
    // FIFO would block, a device never end.
    const FileState conf_state = inspect(client_conf_path);
    if (conf_state == FileState::missing && !server_in_place())
        return finish({RewriteOutcome::not_installed});
    if (conf_state != FileState::regular)
        return finish({RewriteOutcome::error_opening, client_conf_path});
    // Runs share the temporary paths: a second run waits here, then reads the finished files.
    // Held until main returns, after every change.
    const FileDescriptor lock = lock_exclusively(lock_path, lock_patience_ms);
    if (!lock.valid())
        return finish({RewriteOutcome::error_creating_temporary, pulse_directory_path});

    Changes changes;
    const std::optional<Outcome> learning_failure = learn_changes(changes);
    // Whatever was learnt, the kernel refuses from here on every write that it does not need.
    confine_to(changes.changed_directories());
    if (learning_failure)
        return finish(*learning_failure);
    if (changes.empty())
        return finish({RewriteOutcome::already_disabled});
    return finish(make_changes(changes));
}
