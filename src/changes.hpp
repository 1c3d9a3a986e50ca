// The list of changes: everything a run will change, learnt in full before the first change
// is made, together with the directories that the run works in.
#pragma once

#include <optional>
#include <vector>

#include "outcome.hpp"
#include "regular_files.hpp"
#include "rewrite.hpp"
#include "user_units.hpp"

// Each opened once, before anything in it is read, and held until the run ends.
struct WorkDirectories {
    WorkDirectory pulse;      // client.conf and the files beside it
    WorkDirectory drop_ins;   // client.conf.d
    WorkDirectory user_units; // the per-user units' masks
};

struct Changes {
    WorkDirectories directories;
    std::vector<RewriteTarget> rewrites; // client.conf first
    std::vector<UnitMask> masks;

    [[nodiscard]] bool empty() const { return rewrites.empty() && masks.empty(); }
    // The directories that something is changed in, each once.
    [[nodiscard]] std::vector<int> changed_directories() const;
};

// Whether something of the sound server is there although client.conf is not: its drop-ins'
// directory, or a unit file of its per-user units where the service manager finds them. A
// client reads no file at all without client.conf, and the service manager starts the units
// whatever it says, so that nothing is "all right" then.
bool server_in_place();

// Opens the directories, looks at every file and unit concerned, and changes nothing; so a
// refusal, or an error found while looking, leaves every file as it was. After a failure,
// changes is empty.
std::optional<Outcome> learn_changes(Changes& changes);

// Makes the changes one by one, client.conf first and the masks last, each whole or not at all;
// the first failure ends the run, and what was done before it stays done for the next run to
// build on. Where a file turns out to be no longer what was judged before anything was changed,
// learns everything afresh and tries once more, if that needs no directory that the first
// learning did not: a harmless change that another program made at the same moment is then
// built on, not refused.
Outcome make_changes(Changes& changes);
