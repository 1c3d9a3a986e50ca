#include "client_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "library_reading.hpp"
#include "path_walk.hpp"
#include "readers.hpp"

namespace {

// One file that the library reads: client.conf, a drop-in, or a file one of them includes.
// Learnt once, and never changed after.
struct File {
    explicit File(const std::string& path) : as_is{path}, rewritten{path} {}
    FileState state = FileState::missing;
    bool link = false;                   // a symbolic link stands at its path
    Readers readers = Readers::everyone; // who may open it, or learn that nothing is there
    Identity identity{};                 // where it is regular, as it was read
    std::uint64_t digest = 0;            // of its bytes, as they were read
    std::optional<Identity> entry;       // what stands at its path, a link not followed
    FileSetting setting;                 // by the line rule
    FileReading as_is;
    FileReading rewritten; // as the rewrite would leave it, or make it where it is missing
    bool fresh = false;    // an own drop-in that the rewrite makes from nothing
};
using Files = std::map<std::string, File>;

// Which of the tool's own drop-ins a drop-in is, if any.
enum class Own { none, the_99, the_zz };

struct DropIn {
    std::string path;
    Own own;
    BeforeOwn before;    // read before each own one in every locale
    bool everyone;       // every user may list and read it
    bool as_tool_writes; // an own one, missing or a file of root's, 0644, read by everyone
};

// Where the work directories are, to know the files in them by whatever path names them.
struct WorkPlaces {
    struct stat pulse {};
    struct stat drop_ins {};
};

// What the plan is made from: every file the library may read, as it is.
struct Facts {
    WorkPlaces places;
    Files files;
    bool no_directory = false;      // without it, the library reads client.conf alone
    bool listed_by_everyone = true; // else some users read no drop-in at all
    std::vector<DropIn> drop_ins;   // in byte order, then the own ones that are missing
    // By the line rule: the last file in byte order that speaks decides.
    Setting effective = Setting::silent;
};

// The paths of the files to rewrite, in the order to rewrite them.
struct Plan {
    std::vector<std::string> paths;

    [[nodiscard]] bool rewrites(const std::string& path) const
    {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    void add(const std::string& path)
    {
        if (!rewrites(path))
            paths.push_back(path);
    }
};

std::string drop_in_path(std::string_view name)
{
    return std::string{drop_in_directory_path} + '/' + std::string{name};
}

Own own_of(std::string_view name)
{
    if (name == own_drop_in_99)
        return Own::the_99;
    if (name == own_drop_in_zz)
        return Own::the_zz;
    return Own::none;
}

// Which of the tool's own drop-ins stands at path, by the tool's name for it, if any.
Own own_at(std::string_view path)
{
    const std::string_view directory{drop_in_directory_path};
    if (path.size() <= directory.size() || !path.starts_with(directory) ||
        path[directory.size()] != '/')
        return Own::none;
    return own_of(path.substr(directory.size() + 1));
}

// --- Learning: reads every file, and decides nothing.

// The names in the open directory that the library reads: those ending in drop_in_suffix,
// sorted bytewise, as the library does in the C locale. Nothing when it cannot be read to its
// end.
std::optional<std::vector<std::string>> list_drop_ins(DIR* directory)
{
    std::vector<std::string> names;
    for (;;) {
        errno = 0; // readdir tells the end from a failure only through errno
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr)
            break;
        if (const std::string_view name = entry->d_name; name.ends_with(drop_in_suffix))
            names.emplace_back(name);
    }
    if (errno != 0)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

bool same_directory(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path by which the tool knows a file that the library opens at path: its directory as the
// kernel resolves it (links, ".", ".." and "//" and all), named as the tool names it where it is
// a work directory, and the file's own name. A path whose directory the kernel fails names
// nothing, and one through /proc something else for each process: both stay as they are;
// nothing where the directory cannot be learnt.
std::optional<std::string> resolved(const std::string& path, const WorkPlaces& places)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (slash == std::string::npos || name.empty() || name == "." || name == "..")
        return path;
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    // Through /proc, each process resolves it to somewhere else: it keeps its own name.
    bool known = true;
    std::string found;
    const Walk walk = walk_path(
        directory.c_str(),
        [&](const std::string& searched) {
            const std::optional<bool> in = in_process_files(searched);
            known = in.has_value();
            return in == false;
        },
        found);
    if (walk == Walk::unresolved || (known && walk == Walk::stopped))
        return path;
    if (walk != Walk::reached)
        return std::nullopt;
    struct stat status {};
    if (::fstatat(AT_FDCWD, found.c_str(), &status, 0) != 0)
        return std::nullopt;
    if (same_directory(status, places.pulse))
        found = pulse_directory_path;
    else if (same_directory(status, places.drop_ins))
        found = drop_in_directory_path;
    return (found == "/" ? "" : found) + '/' + name;
}

// What the library reads in the file, line by line, as it is and as the rewrite would leave it,
// and the digest of its bytes; false where reading failed part-way.
bool read_lines(std::FILE* stream, File& file)
{
    LineReader lines{stream};
    while (const std::optional<std::string_view> line = lines.next()) {
        const RuleLine rule = by_line_rule(*line);
        file.setting.add(rule);
        if (rule.mentions_key) {
            file.as_is.add_line(*line);
            file.rewritten.add_line(rule.written);
        } else {
            file.as_is.add_line(*line, file.rewritten); // which the rewrite leaves as it is
        }
    }
    file.digest = lines.digest();
    return lines.read_to_end();
}

// An own drop-in that is made anew: a link at its name, or a file that not every user may read.
// A link is never read, even to judge it: what it leads to may be anything, and the library
// reads it as it reads any drop-in.
void make_anew(const std::string& path, File& file)
{
    file.fresh = true;
    file.rewritten = FileReading{path};
    file.rewritten.add_line(appended_line());
}

// The file itself, which the library opens at path and the tool knows as key: what stands at
// key, and what the library reads in it. An own drop-in's link is never opened: it is judged as
// the file that the rewrite makes in its place.
std::optional<Outcome> read_own_lines(const std::string& path, const std::string& key, bool varies,
                                      File& file)
{
    struct stat status {};
    if (::fstatat(AT_FDCWD, key.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        file.entry = identity_of(status);
    else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        return Outcome{RewriteOutcome::error_opening, key};
    file.link = file.entry && S_ISLNK(status.st_mode);
    if (file.link && own_at(key) != Own::none) {
        file.state = FileState::unpredictable;
        make_anew(key, file);
        return std::nullopt;
    }
    // What leads each process somewhere else is never opened.
    OpenedFile opened =
        varies ? OpenedFile{FileState::unpredictable, {}} : open_regular(path.c_str());
    file.state = opened.state;
    file.identity = opened.identity;
    if (opened.state == FileState::unusable)
        return Outcome{RewriteOutcome::error_opening, key};
    if (opened.stream && !read_lines(opened.stream.get(), file))
        return Outcome{RewriteOutcome::error_reading, key};
    if (!file.setting.key_mentioned)
        file.rewritten.add_line(appended_line());
    return std::nullopt;
}

std::optional<Outcome> read_file(const std::string& path, const std::string& key, Facts& facts,
                                 std::vector<std::string>& including);

// Each file that the file at key includes, by the path the library opens, then by the tool's
// name for it.
std::optional<Outcome> read_includes(const std::string& key, File& file, Facts& facts,
                                     std::vector<std::string>& including)
{
    including.push_back(key);
    std::map<std::string, std::string> keys;
    for (const FileReading::Part& part : file.as_is.includes()) {
        const std::optional<std::string> included = resolved(part.include, facts.places);
        if (!included)
            return Outcome{RewriteOutcome::error_opening, part.include};
        if (std::optional<Outcome> failure = read_file(part.include, *included, facts, including))
            return failure;
        keys.emplace(part.include, *included);
    }
    including.pop_back();
    const auto key_of = [&](const std::string& named) { return keys.at(named); };
    file.as_is.resolve_includes(key_of);
    file.rewritten.resolve_includes(key_of); // the same includes, or fewer
    return std::nullopt;
}

// Reads the file that the library opens at path, known to the tool as key, and what it
// includes, once each; including holds the files whose includes are being read, a circle
// through which the library would follow until it crashed. Who may read it, and whether it
// leads each process somewhere else, are learnt from path as the library walks it; a file
// reached by more than one path counts as hard to read, and as variable, as the hardest way.
std::optional<Outcome> read_file(const std::string& path, const std::string& key, Facts& facts,
                                 std::vector<std::string>& including)
{
    if (std::find(including.begin(), including.end(), key) != including.end())
        return Outcome{RewriteOutcome::error_reading, key};
    const Reach way = reach(path.c_str());
    if (way.readers == Readers::unknown)
        return Outcome{RewriteOutcome::error_opening, path};
    const auto [at, added] = facts.files.try_emplace(key, key);
    File& file = at->second;
    if (way.readers != Readers::everyone)
        file.readers = way.readers;
    if (!added) {
        if (way.varies)
            file.state = FileState::unpredictable;
        return std::nullopt;
    }
    if (std::optional<Outcome> failure = read_own_lines(path, key, way.varies, file))
        return failure;
    return read_includes(key, file, facts, including);
}

// client.conf or a drop-in, whose paths are the tool's names for them.
std::optional<Outcome> read_file(const std::string& path, Facts& facts)
{
    std::vector<std::string> including;
    return read_file(path, path, facts, including);
}

// client.conf, which every user must be able to read: one who may not reads no file at all,
// and the library's built-in default decides.
std::optional<Outcome> learn_client_conf(Facts& facts)
{
    if (std::optional<Outcome> failure = read_file(client_conf_path, facts))
        return failure;
    const File& conf = facts.files.at(client_conf_path);
    // The run's first look found a regular file there; something else may stand there now.
    if (conf.state != FileState::regular || conf.readers != Readers::everyone)
        return Outcome{RewriteOutcome::error_opening, client_conf_path};
    facts.effective = conf.setting.setting;
    return std::nullopt;
}

// One drop-in, and who may read it.
std::optional<Outcome> learn_drop_in(const std::string& name, Facts& facts)
{
    const std::string path = drop_in_path(name);
    const Own own = own_of(name);
    if (std::optional<Outcome> failure = read_file(path, facts))
        return failure;
    File& file = facts.files.at(path);
    const bool regular = file.state == FileState::regular;
    // The library skips what is missing or holds no settings; but the tool's own must be a
    // file, or a link, that it can replace.
    if (own != Own::none && !file.link && !regular && file.state != FileState::missing)
        return Outcome{RewriteOutcome::error_opening, path};
    const bool everyone = facts.listed_by_everyone && regular && file.readers == Readers::everyone;
    if (file.setting.setting != Setting::silent)
        facts.effective = file.setting.setting;
    bool as_tool_writes = false;
    if (own != Own::none && !file.fresh) {
        // Its bytes would reach users who may not read them now.
        if (!regular || file.readers != Readers::everyone)
            make_anew(path, file);
        const std::optional<bool> plain =
            everyone ? has_plain_attributes(path.c_str(), own_attributes()) : false;
        if (!plain)
            return Outcome{RewriteOutcome::error_opening, path};
        as_tool_writes = file.state == FileState::missing || *plain;
    }
    facts.drop_ins.push_back({.path = path,
                              .own = own,
                              .before = read_before_own_in_every_locale(name),
                              .everyone = everyone,
                              .as_tool_writes = as_tool_writes});
    return std::nullopt;
}

// The drop-ins that the directory lists, then the own ones that it does not, which are
// missing.
std::optional<Outcome> learn_drop_ins(const WorkDirectory& directory, Facts& facts)
{
    facts.no_directory = directory.state == WorkDirectory::State::absent;
    if (facts.no_directory)
        return std::nullopt;
    const auto names = directory.state == WorkDirectory::State::open
                           ? list_drop_ins(directory.handle.get())
                           : std::nullopt;
    const Readers listers = names ? readable_by_everyone(drop_in_directory_path) : Readers::unknown;
    if (listers == Readers::unknown)
        return Outcome{RewriteOutcome::error_reading_directory, drop_in_directory_path};
    facts.listed_by_everyone = listers == Readers::everyone;
    for (const std::string& name : *names)
        if (std::optional<Outcome> failure = learn_drop_in(name, facts))
            return failure;
    for (const std::string_view own : {own_drop_in_99, own_drop_in_zz})
        if (std::find(names->begin(), names->end(), own) == names->end())
            if (std::optional<Outcome> failure = learn_drop_in(std::string{own}, facts))
                return failure;
    return std::nullopt;
}

// --- Judging: what the library makes of the files, as they are or as a plan leaves them.

// What reading the file does to autospawn.
Effect effect_of(const std::string& path, const Files& files, const Plan& plan)
{
    const File& file = files.at(path);
    const bool rewritten = plan.rewrites(path);
    if (!rewritten && file.state == FileState::not_regular)
        return Effect::rejected(); // opened or read, it fails
    if (!rewritten && file.state == FileState::unpredictable)
        return Effect::anything();
    const FileReading& reading = rewritten ? file.rewritten : file.as_is;
    Effect effect = Effect::nothing();
    for (const FileReading::Part& part : reading.includes()) {
        effect = effect.then(part.before);
        // A client, which is not root, may not be allowed to open it.
        if (files.at(part.include).readers != Readers::everyone)
            effect = effect.then(Effect::maybe_rejected());
        effect = effect.then(effect_of(part.include, files, plan));
    }
    return effect.then(reading.rest());
}

// Whether autospawn ends up off for every user, in whatever order their locale reads the
// drop-ins and whichever of them they may read, with the files as the plan leaves them:
// client.conf first, then the drop-ins, some of them read by some users only.
bool surely_off(const Facts& facts, const Plan& plan)
{
    constexpr Values either = autospawn_on | autospawn_off;
    bool disabled_by_99 = false;
    bool disabled_by_zz = false;
    std::vector<BeforeOwn> enabling; // of each drop-in that may switch it on
    bool any_disables = false;
    for (const DropIn& drop_in : facts.drop_ins) {
        const bool rewritten = plan.rewrites(drop_in.path);
        const FileState state = facts.files.at(drop_in.path).state;
        if (!rewritten && (state == FileState::missing || state == FileState::empty_device))
            continue; // the library finds nothing there
        Effect effect = effect_of(drop_in.path, facts.files, plan);
        // A user who may not read it reads on as if it were not there. The tool writes its
        // own for everyone to read.
        const bool everyone = drop_in.everyone || (drop_in.own != Own::none && rewritten);
        if (!facts.listed_by_everyone || !everyone)
            effect = Effect::maybe_rejected().then(effect);
        const bool disables = effect.after(either) == autospawn_off;
        disabled_by_99 = disabled_by_99 || (drop_in.own == Own::the_99 && disables);
        disabled_by_zz = disabled_by_zz || (drop_in.own == Own::the_zz && disables);
        if ((effect.after(autospawn_off) & autospawn_on) != 0)
            enabling.push_back(drop_in.before);
        any_disables = any_disables || disables;
    }
    // Each that may switch it on is followed, in every locale, by an own one that switches it
    // off for everyone.
    const bool own_have_last_word =
        (disabled_by_99 || disabled_by_zz) &&
        std::all_of(enabling.begin(), enabling.end(), [&](const BeforeOwn& before) {
            return (before.before_99 && disabled_by_99) || (before.before_zz && disabled_by_zz);
        });
    if (own_have_last_word)
        return true;
    // In any order: nothing switches it on, and something switches it off for sure. A client
    // that reads no setting at all may start the server.
    return enabling.empty() &&
           (any_disables ||
            effect_of(client_conf_path, facts.files, plan).after(autospawn_on) == autospawn_off);
}

// --- Planning: a function of the facts, which reads nothing.

// Read after both own drop-ins in some locale, or one of them.
bool follows_own(const DropIn& drop_in)
{
    return drop_in.own != Own::none || (!drop_in.before.before_99 && !drop_in.before.before_zz);
}

// Adds to reached, once each, every file that path includes, directly or not.
void add_included(const std::string& path, const Files& files, std::vector<std::string>& reached)
{
    for (const FileReading::Part& part : files.at(path).as_is.includes())
        if (std::find(reached.begin(), reached.end(), part.include) == reached.end()) {
            reached.push_back(part.include);
            add_included(part.include, files, reached);
        }
}

// client.conf by the line rule; where there is no own drop-in to override it, also wherever
// the library may read autospawn on in it.
void plan_client_conf(const Facts& facts, Plan& plan)
{
    const File& conf = facts.files.at(client_conf_path);
    if (conf.setting.setting != Setting::disabled ||
        (facts.no_directory && conf.as_is.may_enable()))
        plan.add(client_conf_path);
}

// Each made or rewritten unless it says autospawn = no as the tool writes it.
void plan_own_drop_ins(const Facts& facts, Plan& plan)
{
    for (const DropIn& drop_in : facts.drop_ins) {
        const File& file = facts.files.at(drop_in.path);
        if (drop_in.own != Own::none && (file.setting.setting != Setting::disabled ||
                                         file.as_is.may_enable() || !drop_in.as_tool_writes))
            plan.add(drop_in.path);
    }
}

// Those that some locale may read after both own drop-ins, where they may switch it on; one
// that may read anything there cannot be rewritten.
std::optional<Outcome> plan_later_drop_ins(const Facts& facts, Plan& plan)
{
    for (const DropIn& drop_in : facts.drop_ins) {
        const File& file = facts.files.at(drop_in.path);
        if (drop_in.own != Own::none || !follows_own(drop_in))
            continue;
        if (file.state == FileState::unpredictable)
            return Outcome{RewriteOutcome::error_opening, drop_in.path};
        if (file.state == FileState::regular &&
            (file.setting.setting == Setting::not_disabled || file.as_is.may_enable()))
            plan.add(drop_in.path);
    }
    return std::nullopt;
}

// What those files include is read where they include it: switched off too where the library
// may read it on, but only in the two directories that the tool changes.
std::optional<Outcome> plan_included(const Facts& facts, Plan& plan)
{
    std::vector<std::string> reached;
    if (facts.no_directory)
        add_included(client_conf_path, facts.files, reached);
    for (const DropIn& drop_in : facts.drop_ins)
        if (follows_own(drop_in) && !facts.files.at(drop_in.path).fresh)
            add_included(drop_in.path, facts.files, reached);
    for (const std::string& path : reached) {
        const File& file = facts.files.at(path);
        // An own drop-in is planned as one, wherever it is included.
        if (own_at(path) != Own::none)
            continue;
        if (file.state == FileState::unpredictable)
            return Outcome{RewriteOutcome::error_opening, path};
        if (!file.as_is.may_enable() || file.state != FileState::regular)
            continue;
        const std::string_view directory{path.data(), path.rfind('/')};
        if (directory != pulse_directory_path &&
            (directory != drop_in_directory_path || facts.no_directory))
            return Outcome{RewriteOutcome::error_replacing, path};
        plan.add(path);
    }
    return std::nullopt;
}

// A link is replaced by a file where the link stands, which more users may be able to reach
// than the file it led to: so only where every user may read that file already.
std::optional<Outcome> check_links(const Facts& facts, const Plan& plan)
{
    for (const std::string& path : plan.paths) {
        const File& file = facts.files.at(path);
        if (file.link && !file.fresh && file.readers != Readers::everyone)
            return Outcome{RewriteOutcome::error_replacing, path};
    }
    return std::nullopt;
}

// The files to rewrite, in the order to rewrite them. Where some user may not list the
// drop-ins, the own ones would not reach everyone; without the directory the library reads
// no drop-in, so there is no place for them.
std::optional<Outcome> plan_rewrites(const Facts& facts, Plan& plan)
{
    plan_client_conf(facts, plan);
    if (!facts.no_directory && !facts.listed_by_everyone)
        return Outcome{RewriteOutcome::error_reading_directory, drop_in_directory_path};
    plan_own_drop_ins(facts, plan);
    if (std::optional<Outcome> failure = plan_later_drop_ins(facts, plan))
        return failure;
    if (std::optional<Outcome> failure = plan_included(facts, plan))
        return failure;
    return check_links(facts, plan);
}

// Where the rewrite of path, as judged, could not be made, found before the first change: a
// pending file's obstacle, a copy's name that is a file the library reads (the administrator's),
// or one of the targets under another name (a link, or a second hard link), which the first
// rename would change under the second; attributes that cannot be read whole, or a file that
// another program holds open for writing.
std::optional<Outcome> unchangeable(const Facts& facts, const std::vector<RewriteTarget>& targets,
                                    int directory, const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    const PendingFile::Obstacle obstacle = PendingFile::obstacle(directory, name);
    if (obstacle == PendingFile::Obstacle::copy ||
        facts.files.count(PendingFile::copy_of(path)) != 0)
        return Outcome{RewriteOutcome::error_creating_temporary, path};
    if (obstacle == PendingFile::Obstacle::target)
        return Outcome{RewriteOutcome::error_replacing, path};
    const File& file = facts.files.at(path);
    if (file.fresh)
        return std::nullopt;
    const auto same_file = [&](const RewriteTarget& other) {
        return !other.fresh && other.learnt.same_file_as(file.identity);
    };
    if (std::any_of(targets.begin(), targets.end(), same_file))
        return Outcome{RewriteOutcome::error_replacing, path};
    // Its owner, mode, list and labels go to the new version: all of them, or no new version.
    const OpenedFile opened = open_regular(path.c_str());
    const int fd = opened.stream ? ::fileno(opened.stream.get()) : -1;
    if (fd < 0 || (own_at(path) == Own::none && !attributes_of(fd)))
        return Outcome{RewriteOutcome::error_reading, path};
    // Held open for writing now: what its writer writes would come after it was judged.
    if (lease_for_reading(fd) == Lease::refused)
        return Outcome{RewriteOutcome::changed_meanwhile, path};
    return std::nullopt;
}

// The files to rewrite, as the plan has them, each in its directory: client.conf's, or the
// drop-ins'.
std::optional<Outcome> add_targets(const Facts& facts, const Plan& plan,
                                   const WorkDirectory& pulse_directory,
                                   const WorkDirectory& drop_in_directory,
                                   std::vector<RewriteTarget>& targets)
{
    for (const std::string& path : plan.paths) {
        const std::size_t slash = path.rfind('/');
        const std::string name = path.substr(slash + 1);
        const bool in_pulse_directory =
            std::string_view{path}.substr(0, slash) == pulse_directory_path;
        const int directory = in_pulse_directory ? pulse_directory.fd() : drop_in_directory.fd();
        const File& file = facts.files.at(path);
        if (std::optional<Outcome> failure = unchangeable(facts, targets, directory, path))
            return failure;
        targets.push_back({.path = path,
                           .directory = directory,
                           .name = name,
                           .tool_owned = !in_pulse_directory && own_of(name) != Own::none,
                           .fresh = file.fresh,
                           .learnt = file.identity,
                           .judged = file.digest,
                           .entry = file.entry});
    }
    return std::nullopt;
}

} // namespace

std::optional<Outcome> learn_client_files(const WorkDirectory& pulse_directory,
                                          const WorkDirectory& drop_in_directory,
                                          std::vector<RewriteTarget>& targets)
{
    Facts facts;
    // The drop-ins' directory, where absent, is no directory that any path resolves to.
    if (::fstatat(pulse_directory.fd(), "", &facts.places.pulse, AT_EMPTY_PATH) != 0 ||
        (drop_in_directory.state == WorkDirectory::State::open &&
         ::fstatat(drop_in_directory.fd(), "", &facts.places.drop_ins, AT_EMPTY_PATH) != 0))
        return Outcome{RewriteOutcome::error_opening, client_conf_path};
    if (std::optional<Outcome> failure = learn_client_conf(facts))
        return failure;
    if (std::optional<Outcome> failure = learn_drop_ins(drop_in_directory, facts))
        return failure;
    // By the line rule, and for every user in every locale.
    if (facts.effective == Setting::disabled && surely_off(facts, Plan{}))
        return std::nullopt;
    Plan plan;
    if (std::optional<Outcome> failure = plan_rewrites(facts, plan))
        return failure;
    // Where the library would still not read autospawn off, for some user or in some locale,
    // nothing is changed.
    if (!surely_off(facts, plan))
        return Outcome{RewriteOutcome::error_reading, facts.no_directory
                                                          ? std::string{client_conf_path}
                                                          : drop_in_path(own_drop_in_zz)};
    return add_targets(facts, plan, pulse_directory, drop_in_directory, targets);
}
