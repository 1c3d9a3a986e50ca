#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "confinement.hpp"
#include "confinement_probe.hpp"
#include "sandbox.hpp"

using namespace std::string_literals;

namespace {

const std::string needs_real_root = "needs real root, not a user namespace";

// Every run: three lines on standard output, nothing on standard error, exit status 0.
void expect_said(const RunResult& run, const std::string& output)
{
    EXPECT_EQ(run.out, output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

using Files = std::map<std::string, std::string>;

// Row setups start in /etc/run, for link targets; these make a directory that the library or
// the service manager reads, and go there.
const std::string in_drop_ins = "mkdir /etc/pulse/client.conf.d && cd /etc/pulse/client.conf.d && ";
const std::string in_units = "mkdir -p /etc/systemd/user && cd /etc/systemd/user && ";
// The tool's own drop-ins: in every locale, one of the two is read after every package's.
const std::string own = "pulse/client.conf.d/zz-pulse-autospawn-off.conf";
const std::string own99 = "pulse/client.conf.d/99-pulse-autospawn-off.conf";
const std::string socket_unit = "systemd/user/pulseaudio.socket";
const std::string service_unit = "systemd/user/pulseaudio.service";
const std::string masked = "-> /dev/null";
// Notes that Debian's packages keep of the masks their scripts made, in the run's own
// /var/lib/systemd.
const std::string package_masks =
    "mount -t tmpfs tmpfs /var/lib/systemd && mkdir /var/lib/systemd/deb-systemd-user-helper-masked"
    " && touch /var/lib/systemd/deb-systemd-user-helper-masked/pulseaudio.socket"
    " /var/lib/systemd/deb-systemd-user-helper-masked/pulseaudio.service && ";
// Debian's sysvinit layout: the package's link, which its boot script fills.
const std::string sysvinit_link = debian_link + " && " + sysvinit_fills_it;

// Debian's client.conf, as shipped and as the tool rewrites it.
const std::string stock = [] {
    std::ifstream in{STOCK_CLIENT_CONF, std::ios::binary};
    return std::string{std::istreambuf_iterator<char>{in}, {}};
}();
const std::string stock_rewritten = [] {
    std::string rewritten = stock;
    const std::string shipped = "; autospawn = yes\n";
    return rewritten.replace(rewritten.find(shipped), shipped.size(), "autospawn = no\n");
}();

struct RuleCase {
    const char* name;
    std::string before;
    // The same as before when nothing may change; nothing where client.conf is no regular
    // file, which is then never read (a FIFO would block, a device never end).
    std::optional<std::string> after;
    bool changed;
    std::string setup = "";   // run first, in an empty /etc/run
    Files others_after = {};  // everything else under /etc afterwards, as Sandbox::files()
    std::string message = ""; // when it is neither of the two outcomes
    // Where set, the probe runs in the tool after main: of the probed directories, only these
    // accept what a writable directory allows, and nothing beyond the run is reached.
    std::optional<std::set<std::string>> writable = std::nullopt;
    // Some files afterwards, by path below /etc, as "MODE UID:GID".
    Files owners_after = {};
    // Some files' access control lists afterwards, by path below /etc, as `getfacl -n -c` shows
    // them.
    Files acls_after = {};
    // Some files' security attributes afterwards, by path below /etc, as "NAME=VALUE" each,
    // sorted and spaced.
    Files labels_after = {};
    std::string command = R"("$BIN")"; // that runs the tool
    // Owners and users other than root, which a user namespace does not map.
    bool needs_real_root = false;
    bool copy_path_taken = false; // the setup put something at client.conf.tmp, which stays
    std::string needs = "";       // a shell command that must succeed for the row to run
};

const int kernel_abi = landlock_abi();

// A run that may write nowhere.
const std::set<std::string> nowhere;

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The row, with a chain of two or three relative links at link (a path under /etc/pulse) to
// target, which stands in /etc/run/pub, through /etc/run/private, which only root may search.
// Made after the row's own setup, which may fill pub.
// client.conf there but no regular file, so never opened: the run refuses and changes nothing.
// client.conf reads autospawn on, includes what the setup makes of /etc/pulse/x.conf, then reads
// it off. What adds nothing leaves it off; what fails to open or read stops the reading of
// client.conf while it is on, so its line is rewritten; what may read anything is refused.
enum class Included { adds_nothing, fails, reads_anything };
RuleCase include_of(const char* name, Included reads, const std::string& setup, Files others = {},
                    bool needs_real_root = false)
{
    const std::string before = "autospawn = yes\n.include /etc/pulse/x.conf\nautospawn = no\n";
    const bool fails = reads == Included::fails;
    return {.name = name,
            .before = before,
            .after =
                fails ? "autospawn = no\n.include /etc/pulse/x.conf\nautospawn = no\n" : before,
            .changed = fails,
            .setup = setup,
            .others_after = std::move(others),
            .message = reads == Included::reads_anything ? opening_failed("/etc/pulse/x.conf") : "",
            .needs_real_root = needs_real_root};
}

// A socket, as nothing but a program makes one.
std::string make_socket(const std::string& path)
{
    return "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" + path + "\")'";
}

// No unit of the sound server installed where the service manager looks, whatever this machine
// has.
const std::string no_units_installed =
    "for d in /usr/lib/systemd/user /lib/systemd/user /usr/local/lib/systemd/user; do "
    "[ ! -d $d ] || mount -t tmpfs tmpfs $d; done && ";

// client.conf says off; the setup makes, in client.conf.d, a drop-in that some locale reads
// after the own ones and that may read anything: nothing can be made of it, and the run names
// it as the sentence shows it.
RuleCase later_drop_in_refused(const char* name, const std::string& setup,
                               const std::string& drop_in, const std::string& listed,
                               const std::string& shown)
{
    return {.name = name,
            .before = "autospawn = no\n",
            .after = "autospawn = no\n",
            .changed = false,
            .setup = in_drop_ins + setup,
            .others_after = {{"pulse/client.conf.d/" + drop_in, listed}},
            .message = opening_failed("/etc/pulse/client.conf.d/" + shown)};
}

RuleCase client_conf_not_opened(const char* name, const std::string& setup)
{
    return {.name = name,
            .before = "",
            .after = std::nullopt,
            .changed = false,
            .setup = setup,
            .message = opening_failed("/etc/pulse/client.conf")};
}

RuleCase through_roots_directory(int links, const std::string& target, const std::string& link,
                                 RuleCase row)
{
    const std::string at = "pulse" + link.substr(std::string{"/etc/pulse"}.size());
    const std::string first = links == 2 ? "private/link" : "hop";
    const auto depth = static_cast<std::size_t>(std::count(at.begin(), at.end(), '/'));
    std::string up;
    for (std::size_t level = 0; level < depth; ++level)
        up += "../";
    row.setup = "mkdir -m 700 private && mkdir -p pub && " + row.setup + " && ln -s ../pub/" +
                target + " private/link && " + (links == 3 ? "ln -s private/link hop && " : "") +
                "ln -sfn " + up + "run/" + first + ' ' + link;
    row.others_after["run/private/link"] = "-> ../pub/" + target;
    if (links == 3)
        row.others_after["run/hop"] = "-> private/link";
    row.others_after.try_emplace(at, "-> " + up + "run/" + first);
    row.others_after.erase("pulse/client.conf"); // shown as the row's after
    return row;
}

// What chattr cannot do on the file system of the scratch directory.
const std::string chattr_works = "f=$(mktemp) && chattr +i \"$f\" && chattr -i \"$f\" && rm \"$f\"";

// client.conf and a later drop-in switch autospawn on; the drop-in's copy, left behind, has an
// attribute that keeps anyone from removing it: refused before anything changes.
RuleCase leftover_copy_kept(const char* name, const std::string& attribute)
{
    return {.name = name,
            .before = "autospawn = yes\n",
            .after = "autospawn = yes\n",
            .changed = false,
            .setup = in_drop_ins +
                     "echo 'autospawn = yes' >zzz.conf && echo old >zzz.conf.tmp && "
                     "chattr " +
                     attribute + " zzz.conf.tmp",
            .others_after = {{"pulse/client.conf.d/zzz.conf", "autospawn = yes\n"},
                             {"pulse/client.conf.d/zzz.conf.tmp", "old\n"}},
            .message = creating_failed,
            .command = "sh -c '\"$BIN\"; chattr -" + attribute.substr(1) +
                       " /etc/pulse/client.conf.d/zzz.conf.tmp'",
            .needs_real_root = true,
            .needs = chattr_works};
}

// Line rules, including the two comment marks and the last setting winning, over client.conf
// and the drop-ins read after it.
const RuleCase rule_cases[] = {
    {.name = "empty", .before = "", .after = "autospawn = no\n", .changed = true},
    {.name = "no_mention_appends",
     .before = "default-sink = a\n[b]",
     .after = "default-sink = a\n[b]\nautospawn = no\n",
     .changed = true},
    {.name = "first_line_active",
     .before = "autospawn = no\n; x\n",
     .after = "autospawn = no\n; x\n",
     .changed = false},
    {.name = "commented_mention",
     .before = "[a]\n; autospawn = yes\n[b]\n",
     .after = "[a]\nautospawn = no\n[b]\n",
     .changed = true},
    {.name = "trailing_comment",
     .before = "autospawn = no ; note\n",
     .after = "autospawn = no\n",
     .changed = true},
    {.name = "hash_is_a_comment",
     .before = "# autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true},
    {.name = "hash_comment_after",
     .before = "autospawn = no # note\nx\n",
     .after = "autospawn = no\nx\n",
     .changed = true},
    // The library stops reading client.conf at a key it does not know, before the setting that
    // would be appended; without a drop-in to override it, nothing can be switched off.
    {.name = "capitals_rejected",
     .before = "AUTOSPAWN = NO\n",
     .after = "AUTOSPAWN = NO\n",
     .changed = false,
     .message = reading_failed("/etc/pulse/client.conf")},
    // Active by the line rule, and off to the library, which strips the carriage return.
    {.name = "carriage_return_active",
     .before = "autospawn = no\r\n",
     .after = "autospawn = no\r\n",
     .changed = false},
    {.name = "carriage_return_kept",
     .before = "default-sink = a\r\n",
     .after = "default-sink = a\r\nautospawn = no\n",
     .changed = true},
    {.name = "last_setting_no",
     .before = "autospawn = yes\nautospawn = no\n",
     .after = "autospawn = yes\nautospawn = no\n",
     .changed = false},
    {.name = "last_setting_yes",
     .before = "autospawn = no\nautospawn = yes\n",
     .after = "autospawn = no\nautospawn = no\n",
     .changed = true},
    {.name = "commented_after_active",
     .before = "autospawn = no\n; autospawn = yes\n# autospawn = yes\n",
     .after = "autospawn = no\n; autospawn = yes\n# autospawn = yes\n",
     .changed = false},
    {.name = "unspaced_and_commented",
     .before = "; autospawn = yes\nx\nautospawn=no",
     .after = "autospawn = no\nx\nautospawn = no\n",
     .changed = true},
    {.name = "key_in_longer_word",
     .before = "noautospawn = 1\n",
     .after = "autospawn = no\n",
     .changed = true},
    {.name = "zero_byte_copied",
     .before = "; a\0b\n"s,
     .after = "; a\0b\nautospawn = no\n"s,
     .changed = true},
    // What the client library reads differently from the line rule.
    {.name = "rejected_line_hides_setting",
     .before = "autospawn = yes\ndefault-sinkk = x\nautospawn = no\n",
     .after = "autospawn = no\ndefault-sinkk = x\nautospawn = no\n",
     .changed = true},
    {.name = "rejected_value_hides_setting",
     .before = "autospawn = yes\nautospawn = maybe\nautospawn = no\n",
     .after = "autospawn = no\nautospawn = no\nautospawn = no\n",
     .changed = true},
    {.name = "piece_of_long_line",
     .before = "autospawn = no\n;" + std::string(4094, 'x') + " autospawn = yes\n",
     .after = "autospawn = no\nautospawn = no\n",
     .changed = true},
    {.name = "zero_byte_ends_piece",
     .before = "autospawn = no\nautospawn = yes\0;\n"s,
     .after = "autospawn = no\nautospawn = no\n",
     .changed = true},
    {.name = "value_by_locale",
     .before = "autospawn = no\nautospawn = ja ; yes in Swedish\n",
     .after = "autospawn = no\nautospawn = no\n",
     .changed = true},
    {.name = "include_enables",
     .before = "autospawn = no\n.include /etc/pulse/site.conf\n",
     .after = "autospawn = no\n.include /etc/pulse/site.conf\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >/etc/pulse/site.conf",
     .others_after = {{"pulse/site.conf", "autospawn = no\n"}}},
    {.name = "include_outside_refused",
     .before = "autospawn = no\n.include /etc/run/site.conf\n",
     .after = "autospawn = no\n.include /etc/run/site.conf\n",
     .changed = false,
     .setup = "echo 'autospawn = yes' >site.conf",
     .others_after = {{"run/site.conf", "autospawn = yes\n"}},
     .message = replacing_failed("/etc/run/site.conf")},
    // Every kind of thing an include may name, as the library reads it.
    include_of("include_masked_with_dev_null", Included::adds_nothing,
               "ln -s /dev/null /etc/pulse/x.conf", {{"pulse/x.conf", "-> /dev/null"}}),
    include_of("include_the_null_device", Included::adds_nothing,
               "mknod -m 666 /etc/pulse/x.conf c 1 3", {{"pulse/x.conf", "<other>"}}, true),
    include_of("include_dangling_link", Included::adds_nothing,
               "ln -s /etc/run/none /etc/pulse/x.conf", {{"pulse/x.conf", "-> /etc/run/none"}}),
    include_of("include_a_directory", Included::fails, "mkdir /etc/pulse/x.conf"),
    include_of("include_a_socket", Included::fails, make_socket("/etc/pulse/x.conf"),
               {{"pulse/x.conf", "<other>"}}),
    include_of("include_a_link_circle", Included::fails, "ln -s x.conf /etc/pulse/x.conf",
               {{"pulse/x.conf", "-> x.conf"}}),
    {.name = "include_through_a_link_circle",
     .before = "autospawn = yes\n.include /etc/pulse/loop/x.conf\nautospawn = no\n",
     .after = "autospawn = no\n.include /etc/pulse/loop/x.conf\nautospawn = no\n",
     .changed = true,
     .setup = "ln -s loop /etc/pulse/loop",
     .others_after = {{"pulse/loop", "-> loop"}}},
    // The kernel looks a name up in a directory before it goes back up with "..": the way
    // counts, not where it ends.
    {.name = "include_up_through_roots_directory",
     .before = "autospawn = yes\n.include /etc/run/private/../../pulse/site.conf\nautospawn = no\n",
     .after = "autospawn = no\n.include /etc/run/private/../../pulse/site.conf\nautospawn = no\n",
     .changed = true,
     .setup = "mkdir -m 700 private && echo 'default-sink = x' >/etc/pulse/site.conf",
     .others_after = {{"pulse/site.conf", "default-sink = x\n"}}},
    include_of("include_below_a_file", Included::fails, "ln -s client.conf/x /etc/pulse/x.conf",
               {{"pulse/x.conf", "-> client.conf/x"}}),
    include_of("include_a_fifo", Included::reads_anything, "mkfifo /etc/pulse/x.conf",
               {{"pulse/x.conf", "<other>"}}),
    include_of("include_a_device", Included::reads_anything, "ln -s /dev/zero /etc/pulse/x.conf",
               {{"pulse/x.conf", "-> /dev/zero"}}),
    include_of("include_standard_input", Included::reads_anything,
               "ln -s /dev/stdin /etc/pulse/x.conf", {{"pulse/x.conf", "-> /dev/stdin"}}),
    include_of("include_a_descriptor_of_the_reader", Included::reads_anything,
               "ln -s /proc/self/fd/0 /etc/pulse/x.conf", {{"pulse/x.conf", "-> /proc/self/fd/0"}}),
    // How administrators switch off a per-host include: the library reads on past it, and the
    // next include switches autospawn on after both own drop-ins.
    {.name = "masked_include_then_enabling_include",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "ln -s /dev/null /etc/pulse/host-specific.conf && "
              "echo 'autospawn = yes' >/etc/pulse/common.conf && " +
              in_drop_ins +
              "printf '.include /etc/pulse/host-specific.conf\\n.include /etc/pulse/common.conf\\n'"
              " >zzz-site.conf && " +
              in_units + "ln -s /dev/null pulseaudio.socket && ln -s /dev/null pulseaudio.service",
     .others_after = {{"pulse/host-specific.conf", "-> /dev/null"},
                      {"pulse/common.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz-site.conf",
                       ".include /etc/pulse/host-specific.conf\n.include /etc/pulse/common.conf\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {socket_unit, masked},
                      {service_unit, masked}}},
    {.name = "masked_include_without_drop_ins",
     .before = "autospawn = no\n.include /dev/null\n.include /etc/pulse/site.conf\n",
     .after = "autospawn = no\n.include /dev/null\n.include /etc/pulse/site.conf\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >/etc/pulse/site.conf",
     .others_after = {{"pulse/site.conf", "autospawn = no\n"}}},
    // Paths are compared as the kernel resolves them.
    {.name = "include_up_from_the_drop_ins",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >/etc/pulse/site.conf && " + in_drop_ins +
              "echo '.include ../site.conf' >zzz-site.conf",
     .others_after = {{"pulse/site.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz-site.conf", ".include ../site.conf\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "include_with_a_doubled_slash",
     .before = "autospawn = no\n.include /etc/pulse//site.conf\n",
     .after = "autospawn = no\n.include /etc/pulse//site.conf\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >/etc/pulse/site.conf",
     .others_after = {{"pulse/site.conf", "autospawn = no\n"}}},
    // Known by the kernel's way to it, a circle is found whatever the path says.
    {.name = "include_circle_through_dot_dot_refused",
     .before = ".include ../pulse/client.conf\n",
     .after = ".include ../pulse/client.conf\n",
     .changed = false,
     .message = reading_failed("/etc/pulse/client.conf")},
    {.name = "include_circle_refused",
     .before = ".include client.conf\n",
     .after = ".include client.conf\n",
     .changed = false,
     .message = reading_failed("/etc/pulse/client.conf")},
    // The drop-ins. Packages' drop-ins sort before the tool's own, which overrides them.
    {.name = "debian_enabling_link",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins +
              "echo autospawn=yes >/etc/run/enable; ln -s /etc/run/enable 01-enable-autospawn.conf",
     .others_after = {{"pulse/client.conf.d/01-enable-autospawn.conf", "-> /etc/run/enable"},
                      {"run/enable", "autospawn=yes\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "dangling_link_skipped",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "ln -s /etc/run/enable 01.conf",
     .others_after = {{"pulse/client.conf.d/01.conf", "-> /etc/run/enable"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "drop_in_disables",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = no' >50.conf",
     .others_after = {{"pulse/client.conf.d/50.conf", "autospawn = no\n"}}},
    // Byte order reads a.conf after B.conf, en_US before it: either may have the last word, but
    // every locale reads both before zz-…, so they stay as they are.
    {.name = "later_drop_in_enables",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = no' >B.conf; echo 'autospawn = yes' >a.conf",
     .others_after = {{"pulse/client.conf.d/B.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/a.conf", "autospawn = yes\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "later_drop_in_disables",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' >B.conf; echo 'autospawn = no' >a.conf",
     .others_after = {{"pulse/client.conf.d/B.conf", "autospawn = yes\n"},
                      {"pulse/client.conf.d/a.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "later_drop_in_hash_comment",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes # re-enabled by admin' >zzz-local.conf",
     .others_after = {{"pulse/client.conf.d/zzz-local.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "later_drop_in_semicolon_comment",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes ; local' >zzz-local.conf",
     .others_after = {{"pulse/client.conf.d/zzz-local.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // Before the own drop-in in bytes, after it in en_US and Estonian.
    {.name = "drop_ins_by_locale",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' | tee ZZZ-local.conf t.conf >/dev/null",
     .others_after = {{"pulse/client.conf.d/ZZZ-local.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/t.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "include_through_drop_in",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup =
         in_drop_ins + "echo '.include site.inc' >zzz-site.conf; echo 'autospawn = yes' >site.inc",
     .others_after = {{"pulse/client.conf.d/zzz-site.conf", ".include site.inc\n"},
                      {"pulse/client.conf.d/site.inc", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // Read before the own drop-in, which overrides it: no change outside /etc/pulse is needed.
    {.name = "include_outside_overridden",
     .before = ".include /etc/run/site.conf\n",
     .after = ".include /etc/run/site.conf\nautospawn = no\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >site.conf && mkdir /etc/pulse/client.conf.d",
     .others_after = {{"run/site.conf", "autospawn = yes\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // tmpfs lists newest or oldest first, by kernel: the file that decides, last by name, is
    // made neither first nor last, so that only sorting reads it last.
    {.name = "drop_ins_sorted",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "mount -t tmpfs tmpfs . && cd /etc/pulse/client.conf.d && "
                            "echo 'autospawn = yes' >2.conf; echo 'autospawn = no' >3.conf; echo "
                            "'autospawn = yes' >1.conf"},
    {.name = "silent_drop_in_left_alone",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "printf '; autospawn = yes' >01.conf",
     .others_after = {{"pulse/client.conf.d/01.conf", "; autospawn = yes"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    {.name = "other_names_ignored",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' | tee 01.conf.bak 01.conf.tmp >/dev/null",
     .others_after = {{"pulse/client.conf.d/01.conf.bak", "autospawn = yes\n"},
                      {"pulse/client.conf.d/01.conf.tmp", "autospawn = yes\n"}}},
    // What the library fails to open or read adds nothing: a directory, a socket, a link circle,
    // a file where a directory should be; nor does the null device, how administrators mask a
    // file.
    {.name = "failing_drop_ins_skipped",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_drop_ins +
              "mkdir zzz-dir.conf; ln -s zzz-loop.conf zzz-loop.conf; "
              "ln -s /dev/null zzz-masked.conf; ln -s ../client.conf/x zzz-file.conf; " +
              make_socket("zzz-socket.conf"),
     .others_after = {{"pulse/client.conf.d/zzz-file.conf", "-> ../client.conf/x"},
                      {"pulse/client.conf.d/zzz-loop.conf", "-> zzz-loop.conf"},
                      {"pulse/client.conf.d/zzz-masked.conf", "-> /dev/null"},
                      {"pulse/client.conf.d/zzz-socket.conf", "<other>"}}},
    // A FIFO waits for a writer, whose words the library reads; a device may read anything:
    // before the own drop-ins in every locale, they override it.
    {.name = "drop_ins_that_read_anything_overridden",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "mkfifo 10.conf; ln -s /dev/zero 30.conf",
     .others_after = {{"pulse/client.conf.d/10.conf", "<other>"},
                      {"pulse/client.conf.d/30.conf", "-> /dev/zero"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // Written to once the run has judged it, while the run confines itself: it is not replaced,
    // and the run stops there. The tool is stopped at its first Landlock call, which comes right
    // after learning whether or not the kernel has Landlock, and woken alone, as strace's child:
    // a SIGCONT to another test's run would drop the SIGSTOP by which its leak check stops it.
    {.name = "drop_in_changed_since_it_was_judged",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz.conf",
     .others_after = {{own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz.conf",
                       "autospawn = yes\n.include /etc/run/out.conf\n"}},
     .message = replacing_failed("/etc/pulse/client.conf.d/zzz.conf"),
     .command =
         "sh -c 'ASAN_OPTIONS=detect_leaks=0 strace -o /run/trace -e "
         "trace=landlock_create_ruleset -e inject=landlock_create_ruleset:signal=SIGSTOP:when=1 "
         "\"$BIN\" & until grep -qs \"stopped by SIGSTOP\" /run/trace; do sleep 0.05; done; "
         "echo \".include /etc/run/out.conf\" >>/etc/pulse/client.conf.d/zzz.conf; "
         "pkill -CONT -P $! -x pulse-autospawn; wait'",
     .needs = "strace -qq -o /dev/null -e trace=landlock_create_ruleset true"},
    // One file under two names: replaced under the first, it would change under the second.
    {.name = "one_file_under_two_names_refused",
     .before = "autospawn = yes\n",
     .after = "autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "ln -s ../client.conf zzz-main.conf",
     .others_after = {{"pulse/client.conf.d/zzz-main.conf", "-> ../client.conf"}},
     .message = replacing_failed("/etc/pulse/client.conf.d/zzz-main.conf")},
    // A copy's name that the library reads is the administrator's file: never removed.
    {.name = "included_file_at_a_copys_name_kept",
     .before = ".include /etc/pulse/site.conf\n.include /etc/pulse/site.conf.tmp\n",
     .after = ".include /etc/pulse/site.conf\n.include /etc/pulse/site.conf.tmp\n",
     .changed = false,
     .setup = "echo 'autospawn = yes' >/etc/pulse/site.conf && "
              "echo 'default-sink = x' >/etc/pulse/site.conf.tmp",
     .others_after = {{"pulse/site.conf", "autospawn = yes\n"},
                      {"pulse/site.conf.tmp", "default-sink = x\n"}},
     .message = creating_failed},
    // An immutable file no rename replaces: found before the first change.
    {.name = "immutable_later_drop_in_found_first",
     .before = "autospawn = yes\n",
     .after = "autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz.conf && chattr +i zzz.conf",
     .others_after = {{"pulse/client.conf.d/zzz.conf", "autospawn = yes\n"}},
     .message = replacing_failed("/etc/pulse/client.conf.d/zzz.conf"),
     .command = R"(sh -c '"$BIN"; chattr -i /etc/pulse/client.conf.d/zzz.conf')",
     .needs_real_root = true,
     .needs = chattr_works},
    // A copy left behind that no one may remove, of the last file to change: found before the
    // first change, which would otherwise be made.
    leftover_copy_kept("immutable_copy_found_first", "+i"),
    leftover_copy_kept("append_only_copy_found_first", "+a"),
    // Held open for writing by another program: refused before the first change, since what
    // it writes would come after the file was judged.
    {.name = "later_drop_in_held_open_for_writing_found_first",
     .before = "autospawn = yes\n",
     .after = "autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz.conf && exec 3>>zzz.conf",
     .others_after = {{"pulse/client.conf.d/zzz.conf", "autospawn = yes\n"}},
     .message = replacing_failed("/etc/pulse/client.conf.d/zzz.conf")},
    // A file system that can neither exchange two names nor make a name only where none stands
    // (NFS): a plain rename and a second name take their place.
    {.name = "no_exchange_on_the_file_system",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz.conf",
     .others_after = {{own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz.conf", "autospawn = no\n"}},
     .command = "sh -c '" + strace_command +
                "-o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL \"$BIN\"'",
     .needs = "command -v strace"},
    // A change that a read-only file system would refuse is found before the first.
    {.name = "read_only_drop_ins_found_first",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + sysvinit_link + " && mount --bind . . && mount -o remount,bind,ro .",
     .others_after = {debian_link_entry},
     .message = creating_failed},
    later_drop_in_refused("later_drop_in_a_fifo_refused", "mkfifo zzz.conf", "zzz.conf", "<other>",
                          "zzz.conf"),
    // What a path through /proc leads to differs for each process: the tool's own standard
    // input stands for no client's.
    later_drop_in_refused("later_drop_in_standard_input_refused", "ln -s /dev/stdin zzz.conf",
                          "zzz.conf", "-> /dev/stdin", "zzz.conf"),
    // A sentence is one line: a control character in a path is shown as an octal escape.
    later_drop_in_refused("control_characters_escaped",
                          "mkfifo \"$(printf 'zzz\\n\\\\\\302\\205.conf')\"",
                          "zzz\n\\\xc2\x85.conf", "<other>", "zzz\\012\\134\\302\\205.conf"),
    // No UTF-8 nor a reordering control reaches the sentence as it is: a byte of each is escaped.
    later_drop_in_refused("surrogate_escaped", "mkfifo \"$(printf 'zzz\\355\\240\\200.conf')\"",
                          "zzz\xed\xa0\x80.conf", "<other>", "zzz\\355\\240\\200.conf"),
    later_drop_in_refused("past_last_code_point_escaped",
                          "mkfifo \"$(printf 'zzz\\364\\220\\200\\200.conf')\"",
                          "zzz\xf4\x90\x80\x80.conf", "<other>", "zzz\\364\\220\\200\\200.conf"),
    later_drop_in_refused("overlong_forms_escaped",
                          "mkfifo \"$(printf 'zzz\\340\\201\\201\\360\\200\\201\\201.conf')\"",
                          "zzz\xe0\x81\x81\xf0\x80\x81\x81.conf", "<other>",
                          "zzz\\340\\201\\201\\360\\200\\201\\201.conf"),
    later_drop_in_refused(
        "bidirectional_controls_escaped",
        "mkfifo \"$(printf 'zzz\\342\\200\\256\\342\\201\\251\\342\\200\\217.conf')\"",
        "zzz\xe2\x80\xae\xe2\x81\xa9\xe2\x80\x8f.conf", "<other>",
        "zzz\\342\\200\\256\\342\\201\\251\\342\\200\\217.conf"),
    later_drop_in_refused("four_byte_characters_kept",
                          "mkfifo \"$(printf 'zzz\\360\\237\\230\\200\\364\\217\\277\\277.conf')\"",
                          "zzz\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf.conf", "<other>",
                          "zzz\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf.conf"),
    // What resolves differently for each process keeps its own name.
    {.name = "include_through_the_readers_directory_refused",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_drop_ins + "echo '.include /proc/self/cwd/local.conf' >zzz-local.conf",
     .others_after = {{"pulse/client.conf.d/zzz-local.conf",
                       ".include /proc/self/cwd/local.conf\n"}},
     .message = opening_failed("/proc/self/cwd/local.conf")},
    {.name = "drop_in_path_not_a_directory",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >/etc/pulse/client.conf.d",
     .others_after = {{"pulse/client.conf.d", "autospawn = yes\n"}}},
    {.name = "own_drop_in_disables",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = no' >zz-pulse-autospawn-off.conf",
     .others_after = {{own, "autospawn = no\n"}}},
    {.name = "own_drop_in_enables",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup =
         in_drop_ins + "printf 'a\\nautospawn = yes\\n; autospawn\\n' >zz-pulse-autospawn-off.conf",
     .others_after = {{own99, "autospawn = no\n"}, {own, "a\nautospawn = no\nautospawn = no\n"}}},
    // A link at an own drop-in's name is never read through: its bytes would reach every user.
    {.name = "own_drop_in_link_replaced",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo a >/etc/run/own; ln -s /etc/run/own zz-pulse-autospawn-off.conf",
     .others_after = {{own99, "autospawn = no\n"}, {own, "autospawn = no\n"}, {"run/own", "a\n"}}},
    // Never read, not even to judge it: what it leads to is of no account.
    {.name = "own_drop_in_link_not_read",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins +
              "echo '.include /etc/run/own' >/etc/run/own && "
              "ln -s /etc/run/own zz-pulse-autospawn-off.conf && " +
              sysvinit_link,
     .others_after = {debian_link_entry,
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"run/own", ".include /etc/run/own\n"}}},
    // Nor through an include, which judges it as the file it will be: the owner of a delegated
    // directory would have root open, judge and name what the link leads to.
    {.name = "own_drop_in_link_not_read_through_an_include",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo '.include /proc/self/cwd/x.conf' >/etc/run/own && "
                            "ln -s /etc/run/own 99-pulse-autospawn-off.conf && "
                            "echo '.include 99-pulse-autospawn-off.conf' >zzz-a.conf",
     // The line that names it mentions the key: by the line rule, it says autospawn = no now.
     .others_after = {{"pulse/client.conf.d/zzz-a.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"run/own", ".include /proc/self/cwd/x.conf\n"}}},
    // A copy that another user made and holds open is not written to: it is removed, and
    // made anew.
    {.name = "copy_held_open_by_another_user",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins +
              "chown 1000 . && (umask 077 && printf 'autospawn = yes\\ndefault-sink = "
              "secret\\n' >zzz-site.conf) && setpriv --reuid=1000 sh -c ': "
              ">zzz-site.conf.tmp' && exec 3<zzz-site.conf.tmp",
     .others_after = {{own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz-site.conf",
                       "autospawn = no\ndefault-sink = secret\n"},
                      {"run/held", ""}},
     .command = R"(sh -c '"$BIN"; cat <&3 >/etc/run/held')",
     .needs_real_root = true},
    // Planted by the owner of the drop-ins' directory, to a file only root may read.
    {.name = "own_drop_in_link_to_a_secret",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins +
              "chown 1000 . && (umask 077 && echo 'default-server = secret' >/etc/run/secret) "
              "&& ln -s /etc/run/secret zz-pulse-autospawn-off.conf && " +
              sysvinit_link,
     .others_after = {debian_link_entry,
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"run/secret", "default-server = secret\n"}},
     .owners_after = {{own, "0644 0:0"}},
     .needs_real_root = true},
    {.name = "own_drop_in_dangling_link",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "ln -s /etc/run/none zz-pulse-autospawn-off.conf",
     .others_after = {{own99, "autospawn = no\n"}, {own, "autospawn = no\n"}}},
    // Found before anything changes: client.conf, first to be rewritten, is left too.
    {.name = "own_drop_in_not_regular",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "mkfifo zz-pulse-autospawn-off.conf",
     .others_after = {{own, "<other>"}},
     .message = opening_failed("/etc/pulse/client.conf.d/zz-pulse-autospawn-off.conf")},
    {.name = "later_enabling_rewritten",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' | tee 01.conf zzz.conf >/dev/null",
     .others_after = {{"pulse/client.conf.d/01.conf", "autospawn = yes\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"pulse/client.conf.d/zzz.conf", "autospawn = no\n"}}},
    // A copy that cannot be made is found before anything changes: client.conf, first to be
    // rewritten, is left too.
    {.name = "drop_in_temporary_unusable",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz.conf; mkdir zzz.conf.tmp",
     .others_after = {{"pulse/client.conf.d/zzz.conf", "autospawn = yes\n"}},
     .message = creating_failed},
    // The copy of a name of 255 bytes would need 259.
    {.name = "drop_in_name_too_long_for_a_copy",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + "echo 'autospawn = yes' >zzz" + std::string(247, 'x') + ".conf",
     .others_after = {{"pulse/client.conf.d/zzz" + std::string(247, 'x') + ".conf",
                       "autospawn = yes\n"}},
     .message = creating_failed},
    // Czech reads digits after letters, so Debian's enabling link after zz-… (as an earlier
    // version left it, alone): 99-… is read after the link there, and zz-… elsewhere.
    {.name = "sysvinit_link_read_last_in_czech",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup =
         in_drop_ins + sysvinit_link + " && echo 'autospawn = no' >zz-pulse-autospawn-off.conf",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}}},
    // Gentoo's package drop-in is read before zz-… in every locale: it stays as shipped.
    {.name = "gentoo_drop_in_kept",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' >enable-autospawn.conf",
     .others_after = {{"pulse/client.conf.d/enable-autospawn.conf", "autospawn = yes\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // Read after zz-… in Oromo and Uzbek ("ch" is one letter after "z") and in Danish ("aa").
    {.name = "letter_pairs_read_after_z",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' | tee ch-local.conf Aa.conf >/dev/null",
     .others_after = {{"pulse/client.conf.d/Aa.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/ch-local.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // Uzbek reads "g" and "o" with a turned comma, or two apostrophes, as letters after "z".
    {.name = "uzbek_letters_read_after_z",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = yes' | tee o\xca\xbbzbek.conf G\xca\xbb.conf "
                            "\"o''zbek.conf\" >/dev/null",
     .others_after = {{"pulse/client.conf.d/G\xca\xbb.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/o''zbek.conf", "autospawn = no\n"},
                      {"pulse/client.conf.d/o\xca\xbbzbek.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // What some users may not read. A setting only root can read switches nothing off for the
    // others; the own drop-ins are made again for everyone.
    {.name = "own_drop_in_only_roots",
     .before = stock,
     .after = stock_rewritten,
     .changed = true,
     .setup = in_drop_ins + sysvinit_link +
              " && (umask 077 && echo 'autospawn = no' >zz-pulse-autospawn-off.conf)",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own99, "0644 0:0"}, {own, "0644 0:0"}}},
    {.name = "own_drop_in_only_its_group",
     .before = stock,
     .after = stock_rewritten,
     .changed = true,
     .setup = in_drop_ins + sysvinit_link +
              " && echo 'autospawn = yes ; local' >zz-pulse-autospawn-off.conf"
              " && chmod 640 zz-pulse-autospawn-off.conf && chgrp 44 zz-pulse-autospawn-off.conf",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own, "0644 0:0"}}},
    {.name = "disabling_drop_in_only_roots",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = no' >50.conf && chmod 600 50.conf",
     .others_after = {{"pulse/client.conf.d/50.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}},
     .owners_after = {{"pulse/client.conf.d/50.conf", "0600 0:0"}}},
    // An access control list that keeps one user out: the judge, uid 65534.
    {.name = "disabling_drop_in_kept_from_a_user",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "echo 'autospawn = no' >50.conf && setfacl -m u:65534:- 50.conf",
     .others_after = {{"pulse/client.conf.d/50.conf", "autospawn = no\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}}},
    // A rewrite keeps the access control list as it keeps the mode: dropped, the list's mask
    // would no longer narrow the group's rights in the mode (adm could write client.conf), and
    // the user it names would lose a drop-in.
    {.name = "access_control_lists_kept",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "chgrp 4 /etc/pulse/client.conf && setfacl -m g::r,g:50:rw,m::rw "
              "/etc/pulse/client.conf && " +
              in_drop_ins +
              "printf 'autospawn = yes\\ndefault-sink = x\\n' >zzz-site.conf && chmod 640 "
              "zzz-site.conf && setfacl -m u:65534:r zzz-site.conf",
     .others_after = {{"pulse/client.conf.d/zzz-site.conf", "autospawn = no\ndefault-sink = x\n"},
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"}},
     .owners_after = {{"pulse/client.conf", "0664 0:4"},
                      {"pulse/client.conf.d/zzz-site.conf", "0640 0:0"}},
     .acls_after = {{"pulse/client.conf",
                     "user::rw-\ngroup::r--\ngroup:50:rw-\nmask::rw-\nother::r--\n"},
                    {"pulse/client.conf.d/zzz-site.conf",
                     "user::rw-\nuser:65534:r--\ngroup::r--\nmask::r--\nother::---\n"}}},
    // A list of any length is read, and kept.
    [] {
        std::string entries;
        std::string shown = "user::rw-\n";
        for (int n = 0; n < 66; ++n) {
            entries += (n == 0 ? "u:" : ",u:") + std::to_string(2000 + n) + ":r";
            shown += "user:" + std::to_string(2000 + n) + ":r--\n";
        }
        return RuleCase{
            .name = "long_access_control_list",
            .before = "; autospawn = yes\n",
            .after = "autospawn = no\n",
            .changed = true,
            .setup = "setfacl -m " + entries + " /etc/pulse/client.conf",
            .acls_after = {{"pulse/client.conf", shown + "group::r--\nmask::r--\nother::r--\n"}}};
    }(),
    // What the directories' default lists pass on reaches none of the tool's own files, nor
    // a rewritten one: the user they keep out would read no setting of the tool's.
    {.name = "default_acl_reaches_no_own_drop_in",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + "setfacl -d -m u:65534:- . && " + sysvinit_link,
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own99, "0644 0:0"}, {own, "0644 0:0"}},
     .acls_after = {{own99, "user::rw-\ngroup::r--\nother::r--\n"},
                    {own, "user::rw-\ngroup::r--\nother::r--\n"}}},
    {.name = "default_acl_reaches_no_rewritten_file",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "setfacl -d -m u:65534:- /etc/pulse",
     .acls_after = {{"pulse/client.conf", "user::rw-\ngroup::r--\nother::r--\n"}}},
    // An own drop-in that only root may read is made anew: its bytes reach no one else.
    {.name = "own_drop_in_only_roots_made_anew",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + sysvinit_link +
              " && (umask 077 && printf 'default-sink = secret\\nautospawn = no\\n' "
              ">zz-pulse-autospawn-off.conf)",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own, "0644 0:0"}}},
    // A user who may not list the drop-ins reads client.conf and what it includes alone, and
    // would read none of the tool's own.
    {.name = "drop_ins_not_listable",
     .before = "autospawn = no\n.include site.conf\n",
     .after = "autospawn = no\n.include site.conf\n",
     .changed = false,
     .setup =
         "echo 'autospawn = yes' >/etc/pulse/site.conf && mkdir -m 750 /etc/pulse/client.conf.d",
     .others_after = {{"pulse/site.conf", "autospawn = yes\n"}},
     .message = reading_directory_failed("/etc/pulse/client.conf.d")},
    // Without client.conf a client reads nothing at all, and the built-in default decides.
    {.name = "client_conf_only_roots",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = "chmod 600 /etc/pulse/client.conf",
     .message = opening_failed("/etc/pulse/client.conf")},
    // Links are followed: the directories on the way to where they lead count too.
    {.name = "client_conf_link_into_roots_directory",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = "mkdir -m 700 private && echo 'autospawn = no' >private/conf && "
              "ln -sf ../run/private/conf /etc/pulse/client.conf",
     .others_after = {{"run/private/conf", "autospawn = no\n"}},
     .message = opening_failed("/etc/pulse/client.conf")},
    // Between two or three links: every directory the kernel searches on the way counts.
    through_roots_directory(2, "conf", "/etc/pulse/client.conf",
                            {.name = "client_conf_two_links_through_roots_directory",
                             .before = "autospawn = no\n",
                             .after = "autospawn = no\n",
                             .changed = false,
                             .setup = "echo 'autospawn = no' >pub/conf",
                             .others_after = {{"run/pub/conf", "autospawn = no\n"}},
                             .message = opening_failed("/etc/pulse/client.conf")}),
    through_roots_directory(3, "conf", "/etc/pulse/client.conf",
                            {.name = "client_conf_three_links_through_roots_directory",
                             .before = "autospawn = no\n",
                             .after = "autospawn = no\n",
                             .changed = false,
                             .setup = "echo 'autospawn = no' >pub/conf",
                             .others_after = {{"run/pub/conf", "autospawn = no\n"}},
                             .message = opening_failed("/etc/pulse/client.conf")}),
    // A drop-in that users cannot reach switches nothing off for them.
    through_roots_directory(2, "conf", "/etc/pulse/client.conf.d/50.conf",
                            {.name = "drop_in_two_links_through_roots_directory",
                             .before = "autospawn = yes\n",
                             .after = "autospawn = no\n",
                             .changed = true,
                             .setup = "echo 'autospawn = no' >pub/conf && "
                                      "mkdir /etc/pulse/client.conf.d",
                             .others_after = {{"run/pub/conf", "autospawn = no\n"},
                                              {own99, "autospawn = no\n"},
                                              {own, "autospawn = no\n"}}}),
    through_roots_directory(3, "conf", "/etc/pulse/client.conf.d/50.conf",
                            {.name = "drop_in_three_links_through_roots_directory",
                             .before = "autospawn = yes\n",
                             .after = "autospawn = no\n",
                             .changed = true,
                             .setup = "echo 'autospawn = no' >pub/conf && "
                                      "mkdir /etc/pulse/client.conf.d",
                             .others_after = {{"run/pub/conf", "autospawn = no\n"},
                                              {own99, "autospawn = no\n"},
                                              {own, "autospawn = no\n"}}}),
    // Drop-ins that users cannot list would not reach them.
    through_roots_directory(2, "drop-ins", "/etc/pulse/client.conf.d",
                            {.name = "drop_in_directory_two_links_through_roots_directory",
                             .before = "autospawn = yes\n",
                             .after = "autospawn = yes\n",
                             .changed = false,
                             .setup = "mkdir pub/drop-ins",
                             .message = reading_directory_failed("/etc/pulse/client.conf.d")}),
    through_roots_directory(3, "drop-ins", "/etc/pulse/client.conf.d",
                            {.name = "drop_in_directory_three_links_through_roots_directory",
                             .before = "autospawn = yes\n",
                             .after = "autospawn = yes\n",
                             .changed = false,
                             .setup = "mkdir pub/drop-ins",
                             .message = reading_directory_failed("/etc/pulse/client.conf.d")}),
    // An included file that may switch it on for root's own clients would be rewritten where it
    // is named, in place of the link, and so reach users who may not read it now: refused.
    through_roots_directory(2, "site", "/etc/pulse/site.conf",
                            {.name = "included_two_links_through_roots_directory",
                             .before = "autospawn = no\n.include site.conf\n",
                             .after = "autospawn = no\n.include site.conf\n",
                             .changed = false,
                             .setup = "echo 'autospawn = yes' >pub/site",
                             .others_after = {{"run/pub/site", "autospawn = yes\n"}},
                             .message = replacing_failed("/etc/pulse/site.conf")}),
    through_roots_directory(3, "site", "/etc/pulse/site.conf",
                            {.name = "included_three_links_through_roots_directory",
                             .before = "autospawn = no\n.include site.conf\n",
                             .after = "autospawn = no\n.include site.conf\n",
                             .changed = false,
                             .setup = "echo 'autospawn = yes' >pub/site",
                             .others_after = {{"run/pub/site", "autospawn = yes\n"}},
                             .message = replacing_failed("/etc/pulse/site.conf")}),
    {.name = "pulse_directory_only_roots",
     .before = "autospawn = yes\n",
     .after = "autospawn = yes\n",
     .changed = false,
     .setup = "chmod 700 /etc/pulse",
     .message = opening_failed("/etc/pulse/client.conf")},
    // Root's umask during the run shapes none of the tool's own files.
    {.name = "own_drop_ins_under_umask_077",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + sysvinit_link + " && umask 077",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own99, "0644 0:0"}, {own, "0644 0:0"}}},
    {.name = "own_drop_ins_under_umask_027",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + sysvinit_link + " && umask 027",
     .others_after = {debian_link_entry, {own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{own99, "0644 0:0"}, {own, "0644 0:0"}}},
    // client.conf keeps its owner and mode under any umask.
    {.name = "owner_and_mode_kept_under_umask_077",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "chown 1234:4321 /etc/pulse/client.conf && chmod 664 /etc/pulse/client.conf && "
              "umask 077 && mkdir -m 755 /etc/pulse/client.conf.d",
     .others_after = {{own99, "autospawn = no\n"}, {own, "autospawn = no\n"}},
     .owners_after = {{"pulse/client.conf", "0664 1234:4321"},
                      {own99, "0644 0:0"},
                      {own, "0644 0:0"}},
     .needs_real_root = true},
    // A link is replaced by the rewritten file, which keeps the mode; what it led to is kept.
    {.name = "client_conf_link_replaced",
     .before = "",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "echo 'autospawn = yes' >target && chmod 664 target && "
              "ln -sf /etc/run/target /etc/pulse/client.conf",
     .others_after = {{"run/target", "autospawn = yes\n"}},
     .owners_after = {{"pulse/client.conf", "0664 0:0"}}},
    // Smack's labels stay with the file, as SELinux's context does: a new version with root's
    // label would be readable by every subject. IMA's value describes the old bytes: not kept.
    {.name = "security_labels_kept",
     .before = "autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "python3 -c 'import os; [os.setxattr(\"/etc/pulse/client.conf\", \"security.\" + n, "
              "v) for n, v in ((\"SMACK64\", b\"Restricted\"), (\"SMACK64EXEC\", b\"Run\"), "
              "(\"SMACK64MMAP\", b\"Map\"), (\"ima\", b\"\\x04old\"))]'",
     .labels_after = {{"pulse/client.conf", "security.SMACK64=Restricted security.SMACK64EXEC=Run "
                                            "security.SMACK64MMAP=Map"}},
     .needs = "f=$(mktemp) && python3 -c 'import os, sys; os.setxattr(sys.argv[1], "
              "\"security.SMACK64\", b\"x\")' \"$f\" && rm \"$f\""},
    // With access control lists off for the mount, a file system that may hold one for the file
    // does not show it: the new version would lose it. Where none can be held, nothing is lost.
    {.name = "hidden_acl_refused",
     .before = "autospawn = yes\n",
     .after = "autospawn = yes\n",
     .changed = false,
     .message = reading_failed("/etc/pulse/client.conf"),
     .command = "sh -c '" + strace_command +
                "-o /dev/null -e trace=fgetxattr -e inject=fgetxattr:error=EOPNOTSUPP \"$BIN\"'",
     .needs = "command -v strace && [ \"$(stat -f -c %T \"${TMPDIR:-/tmp}\")\" != tmpfs ]"},
    {.name = "no_acl_held_on_tmpfs",
     .before = "",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "mount -t tmpfs -o mode=755 tmpfs /etc/pulse && "
              "echo 'autospawn = yes' >/etc/pulse/client.conf",
     // What the run leaves on the tmpfs is shown as client.conf.
     .command = "sh -c '" + strace_command +
                "-o /dev/null -e trace=fgetxattr -e inject=fgetxattr:error=EOPNOTSUPP \"$BIN\"; "
                "cat /etc/pulse/client.conf >\"$D/etc/pulse/client.conf\"'",
     .needs = "command -v strace"},
    // Only a missing client.conf means the sound server is absent; nothing else is looked at,
    // and no unit is masked either.
    {.name = "not_installed",
     .before = "",
     .after = std::nullopt,
     .changed = false,
     .setup = "rm /etc/pulse/client.conf && " + no_units_installed +
              "mkdir -p /etc/systemd/user && ln -s /dev/null /etc/systemd/user/pulseaudio.socket",
     .others_after = {{socket_unit, masked}},
     .message = not_installed_text},
    // What the tool itself leaves once the packages are purged is no sign of the server.
    {.name = "not_installed_own_files_left",
     .before = "",
     .after = std::nullopt,
     .changed = false,
     .setup =
         "rm /etc/pulse/client.conf && " + no_units_installed + in_drop_ins +
         "echo 'autospawn = no' | tee 99-pulse-autospawn-off.conf >zz-pulse-autospawn-off.conf "
         "&& " +
         in_units + "ln -s /dev/null pulseaudio.socket && touch pulseaudio.service",
     .others_after = {{own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {socket_unit, masked},
                      {service_unit, ""}},
     .message = not_installed_text},
    {.name = "not_installed_pulse_a_file",
     .before = "",
     .after = std::nullopt,
     .changed = false,
     .setup = "rm -r /etc/pulse && touch /etc/pulse",
     .others_after = {{"pulse", ""}},
     .message = not_installed_text},
    // Without client.conf a client reads no file at all, while the service manager starts the
    // server at every login: nothing is all right then.
    {.name = "client_conf_deleted_units_enabled",
     .before = "",
     .after = std::nullopt,
     .changed = false,
     .setup = "rm /etc/pulse/client.conf && " + no_units_installed +
              "printf '[Service]\\nExecStart=/usr/bin/pulseaudio\\n' "
              ">/usr/lib/systemd/user/pulseaudio.service && "
              "mkdir -p /etc/systemd/user/default.target.wants && ln -s "
              "/usr/lib/systemd/user/pulseaudio.service /etc/systemd/user/default.target.wants",
     .others_after = {{"systemd/user/default.target.wants/pulseaudio.service",
                       "-> /usr/lib/systemd/user/pulseaudio.service"}},
     .message = opening_failed("/etc/pulse/client.conf")},
    {.name = "client_conf_deleted_drop_ins_there",
     .before = "",
     .after = std::nullopt,
     .changed = false,
     .setup = "rm /etc/pulse/client.conf && " + no_units_installed + debian_link,
     .others_after = {debian_link_entry},
     .message = opening_failed("/etc/pulse/client.conf")},
    // There, but not a regular file: never opened, so nothing blocks, grows or is left behind.
    client_conf_not_opened("client_conf_a_link_to_itself",
                           "ln -sf client.conf /etc/pulse/client.conf"),
    client_conf_not_opened("client_conf_a_fifo",
                           "rm /etc/pulse/client.conf && mkfifo /etc/pulse/client.conf"),
    client_conf_not_opened("client_conf_a_link_to_dev_zero",
                           "ln -sf /dev/zero /etc/pulse/client.conf"),
    client_conf_not_opened("client_conf_a_link_to_dev_urandom",
                           "ln -sf /dev/urandom /etc/pulse/client.conf"),
    client_conf_not_opened("client_conf_a_directory",
                           "rm /etc/pulse/client.conf && mkdir /etc/pulse/client.conf"),
    {.name = "ordinary_user_refused",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .message = not_root_text,
     .command = R"(setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN")",
     .needs_real_root = true},
    // Anything but a regular file of the tool's own at the copy's path is left as it is.
    {.name = "copy_path_a_directory",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = "mkdir /etc/pulse/client.conf.tmp",
     .message = creating_failed,
     .copy_path_taken = true},
    {.name = "copy_path_a_link",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = "echo precious >victim && ln -s /etc/run/victim /etc/pulse/client.conf.tmp",
     .others_after = {{"run/victim", "precious\n"},
                      {"pulse/client.conf.tmp", "-> /etc/run/victim"}},
     .message = creating_failed,
     .copy_path_taken = true},
    {.name = "copy_path_a_fifo",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = "mkfifo /etc/pulse/client.conf.tmp",
     .others_after = {{"pulse/client.conf.tmp", "<other>"}},
     .message = creating_failed,
     .copy_path_taken = true},
    {.name = "copy_path_a_second_name",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = "echo precious >victim && ln victim /etc/pulse/client.conf.tmp",
     .others_after = {{"run/victim", "precious\n"}, {"pulse/client.conf.tmp", "precious\n"}},
     .message = creating_failed,
     .copy_path_taken = true},
    {.name = "copy_path_a_device",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = "mknod /etc/pulse/client.conf.tmp c 1 3",
     .others_after = {{"pulse/client.conf.tmp", "<other>"}},
     .message = creating_failed,
     .needs_real_root = true,
     .copy_path_taken = true},
    // The per-user units, masked as `systemctl --global mask` does.
    {.name = "units_masked",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_units + "true",
     .others_after = {{socket_unit, masked}, {service_unit, masked}},
     .writable = {{"/etc/systemd/user"}}},
    {.name = "units_already_masked",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_units + "ln -s /dev/null pulseaudio.socket; : >pulseaudio.service",
     .others_after = {{socket_unit, masked}, {service_unit, ""}},
     .writable = nowhere},
    // Masks that Debian's packages made and noted, and so take back when installed again, are
    // made the tool's own: empty files, which the service manager reads as masks too. A link
    // that the packages' scripts would not take back stays.
    {.name = "units_masked_by_the_package",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = package_masks + in_units +
              "ln -s /dev/null pulseaudio.socket; ln -s /dev/null pulseaudio.service",
     .others_after = {{socket_unit, ""}, {service_unit, ""}},
     .writable = {{"/etc/systemd/user"}},
     .owners_after = {{socket_unit, "0644 0:0"}, {service_unit, "0644 0:0"}}},
    {.name = "package_masks_made_plain_under_a_default_acl",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = package_masks + in_units +
              "setfacl -d -m u:65534:- . && ln -s /dev/null pulseaudio.socket && "
              "ln -s /dev/null pulseaudio.service",
     .others_after = {{socket_unit, ""}, {service_unit, ""}},
     .acls_after = {{socket_unit, "user::rw-\ngroup::r--\nother::r--\n"},
                    {service_unit, "user::rw-\ngroup::r--\nother::r--\n"}}},
    {.name = "units_masked_otherwise_than_the_package_takes_back",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = package_masks + in_units +
              "ln -s ../../../dev/null pulseaudio.socket; : >pulseaudio.service",
     .others_after = {{socket_unit, "-> ../../../dev/null"}, {service_unit, ""}},
     .writable = nowhere},
    {.name = "stock_file_units_masked",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_units + "ln -s /dev/null pulseaudio.socket; ln -s /dev/null pulseaudio.service",
     .others_after = {{socket_unit, masked}, {service_unit, masked}},
     .writable = {{"/etc/pulse"}}},
    {.name = "debian_systemd_layout",
     .before = "; autospawn = yes\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_drop_ins + debian_link + " && " + in_units +
              "mkdir default.target.wants && ln -s /usr/lib/systemd/user/pulseaudio.service "
              "default.target.wants",
     .others_after = {debian_link_entry,
                      {own99, "autospawn = no\n"},
                      {own, "autospawn = no\n"},
                      {"systemd/user/default.target.wants/pulseaudio.service",
                       "-> /usr/lib/systemd/user/pulseaudio.service"},
                      {socket_unit, masked},
                      {service_unit, masked}},
     .writable = {{"/etc/pulse", "/etc/pulse/client.conf.d", "/etc/systemd/user"}}},
    // An administrator's unit is refused, and nothing else changes either.
    {.name = "administrators_unit_refused",
     .before = "; autospawn = yes\n",
     .after = "; autospawn = yes\n",
     .changed = false,
     .setup = in_drop_ins + in_units + "echo '[Service]' >pulseaudio.service",
     .others_after = {{service_unit, "[Service]\n"}},
     .message = replacing_failed("/etc/systemd/user/pulseaudio.service"),
     .writable = nowhere},
    {.name = "link_elsewhere_refused",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_units + "ln -s /etc/run/unit pulseaudio.service",
     .others_after = {{service_unit, "-> /etc/run/unit"}},
     .message = replacing_failed("/etc/systemd/user/pulseaudio.service")},
    // A mask, as the service manager sees it, leads to a character device or an empty file,
    // through any links; a link that leads nowhere is not one.
    {.name = "link_into_dev_refused",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_units + "ln -s /dev/null2 pulseaudio.socket; ln -s /dev/zero pulseaudio.service",
     .others_after = {{socket_unit, "-> /dev/null2"}, {service_unit, "-> /dev/zero"}},
     .message = replacing_failed("/etc/systemd/user/pulseaudio.socket")},
    {.name = "masks_through_links",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = in_units +
              "ln -s ../../../dev/null pulseaudio.socket; ln -s /etc/run/empty pulseaudio.service;"
              " : >/etc/run/empty",
     .others_after = {{socket_unit, "-> ../../../dev/null"},
                      {service_unit, "-> /etc/run/empty"},
                      {"run/empty", ""}}},
    {.name = "mask_through_link_chain",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = in_units + "ln -s /etc/run/null pulseaudio.socket; ln -s /dev/null /etc/run/null",
     .others_after = {{socket_unit, "-> /etc/run/null"},
                      {service_unit, masked},
                      {"run/null", masked}}},
    {.name = "unit_directory_plain_file",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = "mkdir /etc/systemd && : >/etc/systemd/user",
     .others_after = {{"systemd/user", ""}}},
    {.name = "unit_directory_link",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = true,
     .setup = "mkdir -p /etc/systemd /etc/run/units && ln -s /etc/run/units /etc/systemd/user",
     .others_after = {{"systemd/user", "-> /etc/run/units"},
                      {"run/units/pulseaudio.socket", masked},
                      {"run/units/pulseaudio.service", masked}}},
    {.name = "unit_directory_unreadable",
     .before = "autospawn = no\n",
     .after = "autospawn = no\n",
     .changed = false,
     .setup = "mkdir /etc/systemd && ln -s user /etc/systemd/user",
     .others_after = {{"systemd/user", "-> user"}},
     .message = reading_directory_failed("/etc/systemd/user")},
};

class Rules : public Sandbox, public ::testing::WithParamInterface<RuleCase> {
protected:
    // What the probe reports where only writable accepts what a writable directory allows,
    // and a kernel of this ABI refuses all that its Landlock can.
    [[nodiscard]] std::string probe_report(const std::set<std::string>& writable, int abi) const
    {
        const std::string etc = "/etc"; // the tool's /etc is dir, the scratch directory
        std::string report;
        for (const std::string directory : probed_directories) {
            const std::string seen =
                directory.starts_with(etc) ? dir + directory.substr(etc.size()) : directory;
            const bool there = std::filesystem::is_directory(seen);
            for (const ProbedTry& write : probed_writes) {
                const bool allowed = abi < write.refused_from_abi ||
                                     (write.writable_allows && writable.contains(directory));
                report += directory + ' ' + write.name + ' ' +
                          (!there    ? "ENOENT"
                           : allowed ? "ok"
                                     : write.refusal) +
                          '\n';
            }
        }
        for (const ProbedTry& reach : probed_reaches)
            if (abi >= reach.refused_from_abi)
                report += "- "s + reach.name + ' ' + reach.refusal + '\n';
        return report;
    }
};

// The probe's report, less what a kernel of this ABI cannot refuse at all: unrefused, their
// outcome depends on the machine.
std::string refusable(const std::string& report, int abi)
{
    std::string kept;
    std::istringstream lines{report};
    for (std::string line; std::getline(lines, line);) {
        const bool unrefusable =
            std::any_of(probed_reaches.begin(), probed_reaches.end(), [&](const ProbedTry& reach) {
                return abi < reach.refused_from_abi && line.starts_with("- "s + reach.name + ' ');
            });
        if (!unrefusable)
            kept += line + '\n';
    }
    return kept;
}

TEST_P(Rules, RewritesOrLeavesAlone)
{
    const RuleCase& c = GetParam();
    if (c.needs_real_root && ::geteuid() != 0)
        GTEST_SKIP() << needs_real_root;
    if (!c.needs.empty() && std::system((c.needs + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "needs `" << c.needs << '`';
    const std::string setup = "mkdir /etc/run && cd /etc/run\n";
    const std::string message = !c.message.empty() ? c.message
                                : c.changed        ? disabled_now_text
                                                   : already_disabled_text;
    const bool probed = c.writable && kernel_abi > 0;
    // The sanitizers' runtime wants to be loaded first, and need not be. The probe's /run is
    // the run's own, and what it leaves under /etc is removed.
    const std::string probe =
        "env LD_PRELOAD=" CONFINEMENT_PROBE " ASAN_OPTIONS=verify_asan_link_order=0 ";
    const std::string probe_setup = "mount -t tmpfs tmpfs /run\n";
    const std::string probe_leftovers =
        "\nfind /etc -name '"s + probe_prefix + "*' -prune -exec rm -rf {} +";
    // Where the run says that autospawn is off, the real programs must agree.
    const bool off = message == disabled_now_text || message == already_disabled_text;
    const bool judged = off && client_library_can_judge();
    const std::string judges =
        "\n[ ! -d /etc/systemd/user ] || systemctl --global is-enabled pulseaudio.socket "
        "pulseaudio.service >\"$D/units\" 2>&1\n" +
        (judged ? client_library_judges() : "true");
    // A probed row is run as each older kernel users run would confine it, then as this one;
    // under the sanitizers only as this one, since an older kernel changes only which rights
    // the tool asks for.
    std::vector<int> abis;
    for (int abi = 0; probed && !SANITIZED &&
                      abi < std::min(kernel_abi, static_cast<int>(known_to_abi.size()) + 1);
         ++abi)
        abis.push_back(abi);
    abis.push_back(kernel_abi);
    for (const int abi : abis) {
        SCOPED_TRACE("as Landlock ABI " + std::to_string(abi));
        // Every run must leave the same files, so the last one's are judged for all.
        const bool judged_now = abi == kernel_abi;
        start_afresh();
        write_conf(c.before);
        const std::string emulated = abi == kernel_abi ? ""s
                                                       : std::string{emulated_abi_variable} + '=' +
                                                             std::to_string(abi) + ' ';
        const RunResult result =
            run((probed ? probe_setup : "") + setup + c.setup,
                collected("timeout 10 " + (probed ? probe + emulated : "") + c.command) +
                    (probed ? probe_leftovers : "") + (off && judged_now ? judges : ""));
        if (probed) {
            EXPECT_EQ(refusable(result.err, abi), probe_report(*c.writable, abi));
            expect_said({result.out, "", result.status}, printed(message));
        } else {
            expect_said(result, printed(message));
        }
        if (c.after) {
            EXPECT_EQ(conf(), c.after);
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file(
                std::filesystem::symlink_status(pulse("client.conf"))));
        }
        EXPECT_EQ(files(), c.others_after);
        for (const auto& [path, expected] : c.owners_after) {
            struct stat status {};
            ASSERT_EQ(::stat((dir + '/' + path).c_str(), &status), 0) << path;
            std::ostringstream seen;
            seen << std::oct << std::setw(4) << std::setfill('0') << (status.st_mode & 07777)
                 << std::dec << ' ' << status.st_uid << ':' << status.st_gid;
            EXPECT_EQ(seen.str(), expected) << path;
        }
        for (const auto& [path, expected] : c.acls_after) {
            const std::string shown = scratch + "/acl";
            std::string command = "getfacl -n -c -- '";
            command.append(dir).append("/").append(path).append("' >'").append(shown).append("'");
            ASSERT_EQ(std::system(command.c_str()), 0) << path;
            EXPECT_EQ(read(shown), expected + "\n") << path;
        }
        for (const auto& [path, expected] : c.labels_after) {
            const std::string shown = scratch + "/labels";
            std::string command =
                "python3 -c 'import os, sys; print(\" \".join(n + \"=\" + "
                "os.getxattr(sys.argv[1], n).decode() for n in "
                "sorted(os.listxattr(sys.argv[1])) if n.startswith(\"security.\")))' '";
            command.append(dir).append("/").append(path).append("' >'").append(shown).append("'");
            ASSERT_EQ(std::system(command.c_str()), 0) << path;
            EXPECT_EQ(read(shown), expected + "\n") << path;
        }
        EXPECT_EQ(temporary_left(), c.copy_path_taken);
        if (judged && judged_now) {
            EXPECT_EQ(autospawning_locales(), std::vector<std::string>{});
        }
        if (const auto units = read(scratch + "/units"); units && have("systemctl")) {
            EXPECT_EQ(units, "masked\nmasked\n");
        }
        std::filesystem::remove(scratch + "/units");
    }
    if (c.writable && !probed)
        GTEST_SKIP() << "this kernel has no Landlock, so the run's confinement cannot be seen";
}

INSTANTIATE_TEST_SUITE_P(Table, Rules, ::testing::ValuesIn(rule_cases),
                         [](const auto& info) { return std::string{info.param.name}; });

using RunSequence = Sandbox;

TEST_F(RunSequence, SecondRunFindsTheFirstRunsWork)
{
    write_conf("; autospawn = yes\n");
    // A stale copy, longer than the new file, is emptied and reused.
    expect_said(run(R"(printf '%4000s\n' stale >/etc/pulse/client.conf.tmp)"), disabled_now);
    expect_said(run("", collected(R"("$BIN" extra --args)")), already_disabled);
    EXPECT_EQ(conf(), "autospawn = no\n");
    EXPECT_FALSE(temporary_left());
}

TEST_F(RunSequence, ConcurrentRunsTakeTurns)
{
    write_conf("; autospawn = yes\nx = 1\n");
    run("", R"(for i in $(seq 12); do "$BIN" >"$D/out.$i" 2>>"$D/err" & done; wait)");
    int changed = 0;
    int already = 0;
    for (int i = 1; i <= 12; ++i) {
        const auto out = read(scratch + "/out." + std::to_string(i));
        changed += out == disabled_now;
        already += out == already_disabled;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(already, 11);
    EXPECT_EQ(read(scratch + "/err"), "");
    EXPECT_EQ(conf(), "autospawn = no\nx = 1\n");
    EXPECT_FALSE(temporary_left());
}

// With standard output closed, as some cron lines and service wrappers leave it, no file that
// the run opens takes its number: the sentence lands in none of them.
TEST_F(RunSequence, ClosedStandardOutputReceivesNothing)
{
    write_conf("; autospawn = yes\n");
    run("mount -t tmpfs tmpfs /run",
        R"(sh -c 'exec "$0" >&-' "$BIN"; cat /run/pulse-autospawn-off.lock >"$D/lock")");
    EXPECT_EQ(read(scratch + "/lock"), "");
    EXPECT_EQ(conf(), "autospawn = no\n");
}

// What any user can open, any user can lock; the tool's lock only root can open, and another
// root run holding it is waited for only so long.
TEST_F(RunSequence, NoUserCanHoldUpARun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_real_root;
    write_conf("; autospawn = yes\n");
    const std::string user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    expect_said(
        run("", "for f in /etc/pulse /etc/pulse/client.conf /run; do " + user +
                    "flock \"$f\" sleep 60 >/dev/null 2>&1 & held=\"$held $!\"; done; sleep 0.5\n" +
                    collected(R"(timeout 5 "$BIN")") + "\nkill $held"),
        disabled_now);
    write_conf("; autospawn = yes\n");
    const auto start = std::chrono::steady_clock::now();
    expect_said(
        run("", "(umask 077; flock /run/pulse-autospawn-off.lock sleep 15) >/dev/null 2>&1 & "
                "sleep 0.5\n" +
                    collected(R"(timeout 30 "$BIN")") + "\nkill $!"),
        printed(creating_failed));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(waited, std::chrono::seconds{9});
    EXPECT_LT(waited, std::chrono::seconds{20});
    EXPECT_EQ(conf(), "; autospawn = yes\n");
}

// Each copy is synced before its rename, and each new name after it in the directory that
// holds it.
TEST_F(RunSequence, SyncsCopyBeforeRenameAndDirectoryAfter)
{
    if (!have("strace"))
        GTEST_SKIP() << "strace is not installed";
    write_conf("autospawn = yes\n");
    run("mkdir -p /etc/pulse/client.conf.d /etc/systemd/user && "
        "echo 'autospawn = yes' >/etc/pulse/client.conf.d/zzz.conf",
        strace_command +
            R"(-y -e trace=fsync,renameat,renameat2,symlinkat -o "$D/trace" "$BIN" >"$D/out")");
    std::vector<std::string> calls; // without the padded process id in front, nor the padding
    std::istringstream trace{read(scratch + "/trace").value_or("")};
    for (std::string line; std::getline(trace, line);) {
        const auto start = line.find_first_not_of("0123456789 ");
        const auto result = line.rfind(" = ");
        const auto end = line.find_last_not_of(' ', result) + 1;
        calls.push_back(line.substr(start, end - start) + line.substr(result));
    }
    const std::string drop_ins = "/etc/pulse/client.conf.d";
    const struct {
        std::string change; // as the call ends
        std::string copy;   // synced before it; none for a mask
        std::string directory;
    } changes[] = {
        // A file that stands there is exchanged with its copy, so that what is taken out can
        // be looked at; a missing one is made where nothing may stand since.
        {R"(</etc/pulse>, "client.conf", RENAME_EXCHANGE) = 0)", "/etc/pulse/client.conf.tmp",
         "/etc/pulse"},
        {R"(, "99-pulse-autospawn-off.conf", RENAME_NOREPLACE) = 0)",
         drop_ins + "/99-pulse-autospawn-off.conf.tmp", drop_ins},
        {R"(, "zz-pulse-autospawn-off.conf", RENAME_NOREPLACE) = 0)",
         drop_ins + "/zz-pulse-autospawn-off.conf.tmp", drop_ins},
        {R"(, "zzz.conf", RENAME_EXCHANGE) = 0)", drop_ins + "/zzz.conf.tmp", drop_ins},
        {R"("pulseaudio.socket") = 0)", "", "/etc/systemd/user"},
        {R"("pulseaudio.service") = 0)", "", "/etc/systemd/user"},
    };
    const auto call = [&](size_t at) { return at < calls.size() ? calls[at] : "<none>"; };
    const auto synced = [&](size_t at, const std::string& path) {
        return call(at).starts_with("fsync(") && call(at).ends_with("<" + path + ">) = 0");
    };
    size_t at = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        while (at < calls.size() && !calls[at].ends_with(change.change))
            ++at;
        ASSERT_LT(at, calls.size()) << read(scratch + "/trace").value_or("");
        // The first call has nothing before it: at - 1 wraps round, past the end.
        EXPECT_TRUE(change.copy.empty() || synced(at - 1, change.copy)) << call(at - 1);
        EXPECT_TRUE(synced(at + 1, change.directory)) << call(at + 1);
    }
}

// Injected failures: the configuration keeps its bytes, no copy stays, the error is named.
TEST_F(RunSequence, WriteFailureIsReported)
{
    const std::string conf_text = "; autospawn = yes\n" + std::string(2000, ';') + "\n";
    write(scratch + "/conf", conf_text);
    expect_said(run(R"(mount -t tmpfs -o size=4k tmpfs /etc/pulse
cp "$D/conf" /etc/pulse/client.conf)",
                    collected() + R"(
cat /etc/pulse/client.conf >"$D/after"; ls -A /etc/pulse >"$D/listing")"),
                printed(writing_failed));
    EXPECT_EQ(read(scratch + "/after"), conf_text);
    EXPECT_EQ(read(scratch + "/listing"), "client.conf\n");
}

TEST_F(RunSequence, RenameFailureIsReported)
{
    write_conf("");
    write(scratch + "/mounted", "autospawn = yes\n");
    expect_said(run(R"(mount --bind "$D/mounted" /etc/pulse/client.conf)"),
                printed(replacing_failed("/etc/pulse/client.conf")));
    EXPECT_EQ(read(scratch + "/mounted"), "autospawn = yes\n");
    EXPECT_FALSE(temporary_left());
}

// The judges are the real client library and the service manager's own tool.
using RealPrograms = Sandbox;

TEST_F(RealPrograms, ClientLibraryStopsAutospawningAndStaysStoppedAfterAnUpgrade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_real_root << ": the library autospawns only for an ordinary user";
    if (!have("pactl"))
        GTEST_SKIP() << "pactl is not installed (Debian's pulseaudio-utils)";
    write_conf(read(STOCK_CLIENT_CONF).value_or(""));
    // The sysvinit layout, as the package ships it and its boot script fills it.
    const std::string package_link = debian_link + " && " + sysvinit_fills_it;
    run("mount -t tmpfs tmpfs /run && mkdir -m 700 /run/user && chown 65534 /run/user && " +
            package_link,
        R"(pactl() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=/run/user \
    XDG_RUNTIME_DIR=/run/user PULSE_LOG=4 pactl info >"$D/pactl.$1" 2>&1; }
pactl before; "$BIN" >"$D/out"; pactl after; )" +
            package_link + "; pactl upgraded; true");
    const std::string tries = "Trying to autospawn...";
    EXPECT_NE(read(scratch + "/pactl.before").value_or("").find(tries), std::string::npos);
    EXPECT_EQ(read(scratch + "/out"), disabled_now);
    const std::string after = read(scratch + "/pactl.after").value_or(tries);
    EXPECT_EQ(after.find(tries), std::string::npos) << after;
    EXPECT_NE(after.find("Parsing configuration file "
                         "'/etc/pulse/client.conf.d/zz-pulse-autospawn-off.conf'"),
              std::string::npos)
        << after;
    EXPECT_EQ(read(scratch + "/pactl.upgraded").value_or(tries).find(tries), std::string::npos);
}

TEST_F(RealPrograms, ServiceManagerFindsTheUnitsMasked)
{
    if (!have("systemctl") || !std::filesystem::is_directory("/usr/lib/systemd/user"))
        GTEST_SKIP() << "systemd is not installed";
    write_conf(read(STOCK_CLIENT_CONF).value_or(""));
    // The systemd layout: the package's units, enabled for every user, and its drop-in link
    // dangling, since no boot script fills its target.
    const std::string units = scratch + "/units";
    std::filesystem::create_directories(units);
    write(units + "/pulseaudio.socket", "[Socket]\nListenStream=%t/pulse/native\n"
                                        "[Install]\nWantedBy=sockets.target\n");
    write(units + "/pulseaudio.service", "[Service]\nExecStart=/usr/bin/pulseaudio\n"
                                         "[Install]\nWantedBy=default.target\n");
    const std::string is_enabled =
        "systemctl --global is-enabled pulseaudio.socket pulseaudio.service";
    run(R"(mount --bind "$D/units" /usr/lib/systemd/user
mkdir -p /etc/systemd/user/sockets.target.wants /etc/systemd/user/default.target.wants
)" + debian_link +
            R"(
ln -s /usr/lib/systemd/user/pulseaudio.socket /etc/systemd/user/sockets.target.wants/
ln -s /usr/lib/systemd/user/pulseaudio.service /etc/systemd/user/default.target.wants/)",
        is_enabled + R"( >"$D/before"; "$BIN" >"$D/out"; )" + is_enabled + R"( >"$D/after"; true)");
    EXPECT_EQ(read(scratch + "/before"), "enabled\nenabled\n");
    EXPECT_EQ(read(scratch + "/out"), disabled_now);
    EXPECT_EQ(read(scratch + "/after"), "masked\nmasked\n");
}

// The README's way back gives the stock files back, on Debian's systemd layout: the commands
// as they stand there, but for dpkg's check, which needs the machine's own /etc.
TEST_F(RealPrograms, UndoingItGivesTheStockFilesBack)
{
    if (!have("systemctl"))
        GTEST_SKIP() << "systemd is not installed";
    const std::string readme = read(README_PATH).value_or("");
    const auto start = readme.find("```\n", readme.find("## Undo it"));
    ASSERT_NE(start, std::string::npos);
    std::string undo;
    std::istringstream lines{readme.substr(start + 4, readme.find("```", start + 4) - start - 4)};
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("dpkg "))
            undo += line + '\n';
    write_conf(stock);
    run("mkdir -p /etc/systemd/user/default.target.wants && " + debian_link, "true");
    const Files before = files();
    expect_said(run(), disabled_now);
    ASSERT_NE(files(), before);
    run("", undo);
    EXPECT_EQ(conf(), stock);
    EXPECT_EQ(files(), before);
}

// Random chains of links, relative and absolute, through directories and to files of random
// modes, each mode granting others no more than the group and the group no more than the owner:
// the tool takes every user to be able to read a path exactly where an ordinary user in no
// group can (cat for a file, ls for a directory).
TEST_F(RealPrograms, WhoMayReadFollowsTheKernelsWalk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needs_real_root << ": only root can become another user";
    namespace fs = std::filesystem;
    std::mt19937 random{20261210U};
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>{0, size - 1}(random);
    };
    const std::vector<unsigned> directory_modes = {0755, 0755, 0711, 0700, 0750, 0710};
    const std::vector<unsigned> file_modes = {0644, 0644, 0640, 0600};
    fs::permissions(scratch, fs::perms(0755));
    int compared = 0;
    for (int tree = 0; tree < 40; ++tree) {
        const std::string top = scratch + "/tree" + std::to_string(tree);
        std::vector<std::string> directories = {top, top + "/a", top + "/b", top + "/a/c"};
        std::vector<std::string> paths;
        for (const std::string& directory : directories) {
            fs::create_directory(directory);
            write(directory + "/f", "x\n");
            fs::permissions(directory + "/f", fs::perms(file_modes[pick(file_modes.size())]));
            paths.push_back(directory + "/f");
            paths.push_back(directory);
        }
        for (int link = 0; link < 15; ++link) {
            const std::string at =
                directories[pick(directories.size())] + "/l" + std::to_string(link);
            const std::string target = paths[pick(paths.size())];
            const bool relative = pick(2) == 0;
            fs::create_symlink(relative
                                   ? fs::path{target}.lexically_relative(fs::path{at}.parent_path())
                                   : fs::path{target},
                               at);
            paths.push_back(at);
        }
        for (const std::string& directory : directories)
            fs::permissions(directory, fs::perms(directory_modes[pick(directory_modes.size())]));
        // Each path's verdict, one a line: the tool's as root, then the kernel's for the user.
        std::string paths_quoted;
        for (const std::string& path : paths)
            paths_quoted.append(" '").append(path).append("'");
        const std::string verdicts = scratch + "/verdicts";
        const std::string kernel = scratch + "/kernel";
        std::string as_root = WHO_MAY_READ;
        as_root.append(paths_quoted).append(" >").append(verdicts);
        std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'for p; "
                              "do if [ -d \"$p\" ]; then ls \"$p\"; else cat \"$p\"; fi "
                              ">/dev/null 2>&1 && echo yes || echo no; done' sh";
        as_user.append(paths_quoted).append(" >").append(kernel);
        ASSERT_EQ(std::system(as_root.c_str()), 0);
        ASSERT_EQ(std::system(as_user.c_str()), 0);
        std::istringstream tool{read(verdicts).value_or("")};
        std::istringstream user{read(kernel).value_or("")};
        for (const std::string& path : paths) {
            std::string verdict;
            std::string could;
            ASSERT_TRUE(tool >> verdict && user >> could) << path;
            EXPECT_EQ(verdict == "everyone", could == "yes")
                << path << " -> " << (fs::is_symlink(path) ? fs::read_symlink(path).string() : "")
                << ": the tool says " << verdict;
            ++compared;
        }
        for (const std::string& directory : directories)
            fs::permissions(directory, fs::perms(0755));
    }
    std::cout << compared << " paths compared with the kernel\n";
}

// Random layouts made of what the library reads differently from the line rule, judged by the
// library itself in every judged locale. RANDOM_LAYOUTS and RANDOM_SEED choose others. Each
// share makes every layout, so that all shares draw the same ones, and runs every fourth.
// Where the library judges elsewhere, what the tool says and changes is still checked.
class RandomLayouts : public Sandbox, public ::testing::WithParamInterface<int> {};
constexpr int layout_shares = 4;

TEST_P(RandomLayouts, ClientLibraryAgrees)
{
    const int share = GetParam();
    const bool judged = client_library_can_judge();
    if (::geteuid() != 0 || (!judged && !client_library_judges_elsewhere()))
        GTEST_SKIP() << needs_real_root << ", pactl and the judged locales";
    const char* count_text = std::getenv("RANDOM_LAYOUTS");
    const char* seed_text = std::getenv("RANDOM_SEED");
    const int count = count_text != nullptr ? std::atoi(count_text) : RANDOM_LAYOUTS_COUNT;
    const unsigned seed = seed_text != nullptr ? std::stoul(seed_text) : 20261209U;
    const std::vector<std::string> lines = {"autospawn = yes",
                                            "autospawn = no",
                                            "autospawn=no",
                                            "autospawn = off",
                                            "autospawn = yes # re-enabled",
                                            "autospawn = yes ; local",
                                            "autospawn = no ; note",
                                            "; autospawn = yes",
                                            "# autospawn = no",
                                            "autospawn = maybe",
                                            "autospawn = ja",
                                            "autospawn = nej",
                                            "autospawn = yup",
                                            "autospawn = no\r",
                                            "\rautospawn = yes",
                                            "  autospawn = on",
                                            "AUTOSPAWN = NO",
                                            "default-sinkk = x",
                                            "default-sink = x",
                                            "disable-shm = ja",
                                            "shm-size-bytes = 0x10",
                                            "[section]",
                                            "[Properties]",
                                            "no equals",
                                            ";" + std::string(4094, 'x') + " autospawn = yes",
                                            "autospawn = yes\0;"s,
                                            ".include /etc/pulse/site.conf",
                                            ".include site.conf",
                                            ".include /etc/run/out.conf",
                                            ".include /etc/pulse/masked.conf",
                                            ""};
    const std::vector<std::string> names = {"01-enable-autospawn.conf",
                                            "00-disable-autospawn.conf",
                                            "enable-autospawn.conf",
                                            "99-pulse-autospawn-off.conf",
                                            "ch.conf",
                                            "aa-local.conf",
                                            "00-a.conf",
                                            "9z.conf",
                                            "a.conf",
                                            "B.conf",
                                            "t.conf",
                                            "ZZZ-local.conf",
                                            "Zz-x.conf",
                                            "zz-pulse-autospawn-off.conf",
                                            "zz-pulse-autospawn-off-local.conf",
                                            "zzz.conf",
                                            "_x.conf",
                                            "\xc3\xa4.conf",
                                            "o\xca\xbbzbek.conf",
                                            "G\xca\xbb.conf",
                                            "o''zbek.conf",
                                            "site.conf"};
    std::mt19937 random{seed};
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>{0, size - 1}(random);
    };
    const auto some_lines = [&] {
        std::string text;
        for (std::size_t n = pick(5); n > 0; --n)
            text += lines[pick(lines.size())] + '\n';
        return text;
    };
    // Modes as hardened machines and hand-made files have them; the group is one that no other
    // file has, so that a user in it is judged too.
    const std::vector<unsigned> file_modes = {0644, 0644, 0644, 0600, 0640, 0604, 0400};
    const std::vector<unsigned> directory_modes = {0755, 0755, 0755, 0755, 0700, 0750};
    constexpr gid_t some_group = 44;
    const auto some_mode = [&](const std::string& path, const std::vector<unsigned>& modes) {
        std::filesystem::permissions(path, std::filesystem::perms(modes[pick(modes.size())]));
        ASSERT_EQ(::chown(path.c_str(), 0, some_group), 0);
    };
    // Access control lists as administrators set them, and the default lists of directories,
    // which reach what is made in them; set only for the layouts this share runs, but drawn for
    // all alike.
    bool mine = false;
    const std::vector<std::string> file_acls = {"-m u:65534:-", "-m u:65534:r", "-m g:44:r",
                                                "-m g:50:rw,m::rw", "-m u:2000:r"};
    const std::vector<std::string> directory_acls = {"-m u:65534:-", "-m u:65534:x",
                                                     "-d -m u:65534:-", "-d -m g:44:-"};
    const auto some_acl = [&](const std::string& path, const std::vector<std::string>& acls) {
        const std::string& acl = acls[pick(acls.size())];
        std::string quoted = "'";
        for (const char c : path)
            quoted += c == '\'' ? std::string{"'\\''"} : std::string{c};
        if (mine) {
            ASSERT_EQ(std::system(("setfacl " + acl + " -- " + quoted + "'").c_str()), 0) << path;
        }
    };
    // Each file's and directory's owner, group and list under /etc/pulse, as getfacl shows them.
    const auto acl_listing = [&] {
        std::map<std::string, std::string> listing;
        const std::string shown = scratch + "/acls";
        EXPECT_EQ(
            std::system(("cd '" + dir + "' && getfacl -R -P -n pulse >'" + shown + "'").c_str()),
            0);
        std::istringstream lines{read(shown).value_or("")};
        std::string path;
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("# file: "))
                path = line.substr(8);
            else if (!line.empty())
                listing[path] += line + '\n';
        return listing;
    };
    const std::string plain = "# owner: 0\n# group: 0\nuser::rw-\ngroup::r--\nother::r--\n";
    // Ask the judges first whether they see their locales: "ja" is yes in these only, for the
    // library loaded once for all of them as for pactl.
    if (judged) {
        for (const Judge judge : {Judge::pactl, Judge::one_load}) {
            write_conf("autospawn = ja\n");
            run("", client_library_judges(judge));
            ASSERT_EQ(autospawning_locales(),
                      (std::vector<std::string>{"da_DK.UTF-8", "et_EE.UTF-8", "lv_LV.UTF-8",
                                                "sv_SE.UTF-8"}));
        }
    }

    int failed = 0;
    std::map<std::string, int> said; // how often each first sentence came
    for (int layout = 0; layout < count; ++layout) {
        mine = layout % layout_shares == share;
        start_afresh();
        make_directory(dir + "/run");
        write_conf(some_lines());
        if (pick(8) == 0)
            some_mode(pulse("client.conf"), file_modes);
        if (pick(8) == 0)
            some_acl(pulse("client.conf"), file_acls);
        if (pick(8) == 0)
            some_acl(pulse(""), directory_acls);
        if (pick(3) == 0)
            write(pulse("site.conf"), some_lines());
        // How administrators switch off an include.
        if (pick(2) == 0)
            std::filesystem::create_symlink("/dev/null", pulse("masked.conf"));
        if (pick(4) == 0)
            write(dir + "/run/out.conf", some_lines());
        // Debian's sysvinit layout: the package's link, which its boot script fills.
        const bool sysvinit = pick(4) == 0;
        if (pick(5) != 0) {
            make_directory(pulse("client.conf.d"));
            for (std::size_t n = pick(4); n > 0; --n) {
                const std::string path = pulse("client.conf.d/") + names[pick(names.size())];
                // The tool's own, as an earlier run left it, some of them hardened since.
                write(path, pick(3) == 0 ? "autospawn = no\n" : some_lines());
                if (pick(4) == 0)
                    some_mode(path, file_modes);
                if (pick(5) == 0)
                    some_acl(path, file_acls);
            }
            if (pick(6) == 0)
                std::filesystem::create_symlink("/dev/null",
                                                pulse("client.conf.d/zzz-masked.conf"));
            if (pick(8) == 0)
                some_mode(pulse("client.conf.d"), directory_modes);
            if (pick(6) == 0)
                some_acl(pulse("client.conf.d"), directory_acls);
            if (sysvinit) {
                std::filesystem::remove(pulse("client.conf.d/01-enable-autospawn.conf"));
                std::filesystem::create_symlink("/run/pulseaudio-enable-autospawn",
                                                pulse("client.conf.d/01-enable-autospawn.conf"));
            }
        }
        // Some files reached through one or two links, through a directory of some mode.
        std::vector<std::string> linkable = {pulse("client.conf")};
        if (std::filesystem::is_directory(pulse("client.conf.d")))
            for (const auto& entry : std::filesystem::directory_iterator{pulse("client.conf.d")})
                if (entry.is_regular_file())
                    linkable.push_back(entry.path().string());
        for (std::size_t n = 0; n < linkable.size(); ++n) {
            if (pick(8) != 0)
                continue;
            const std::string hidden = "run/hidden" + std::to_string(n);
            const std::string up = n == 0 ? "../" : "../../";
            make_directory(dir + '/' + hidden);
            std::filesystem::rename(linkable[n], dir + '/' + hidden + "/file");
            some_mode(dir + '/' + hidden, directory_modes);
            if (pick(2) == 0) {
                std::filesystem::create_symlink(up + hidden + "/file", linkable[n]);
            } else {
                std::filesystem::create_symlink("hidden" + std::to_string(n) + "/file",
                                                dir + "/run/link" + std::to_string(n));
                std::filesystem::create_symlink(up + "run/link" + std::to_string(n), linkable[n]);
            }
        }
        if (layout % layout_shares != share)
            continue;
        const auto before = std::make_pair(conf(), files());
        const std::map<std::string, std::string> acls_before = acl_listing();
        run(sysvinit ? sysvinit_fills_it : "",
            R"("$BIN" >"$D/first" 2>&1
)" + (judged ? client_library_judges() : "true") +
                R"(
"$BIN" >"$D/second" 2>&1)");
        const std::string first = read(scratch + "/first").value_or("");
        const std::string second = read(scratch + "/second").value_or("");
        const std::vector<std::string> autospawning = autospawning_locales();
        ++said[first.substr(2, first.find_first_of("/!.", 2) - 2)];
        // A file keeps who may use it, and the own drop-ins are root's, 0644, with no list; a
        // link replaced by a file, unlisted before, takes what the file it led to had.
        std::string widened;
        for (const auto& [path, acl] : acl_listing()) {
            const auto was = acls_before.find(path);
            const bool own_drop_in = path.ends_with("-pulse-autospawn-off.conf");
            if (own_drop_in ? acl != plain && (was == acls_before.end() || was->second != acl)
                            : was != acls_before.end() && was->second != acl)
                widened.assign(path).append(" has\n").append(acl);
        }
        std::string fault;
        if (first == disabled_now || first == already_disabled) {
            if (!autospawning.empty())
                fault = "autospawns in " + autospawning.front();
            else if (first == disabled_now && second != already_disabled)
                fault = "a second run says " + second;
            else if (!widened.empty())
                fault = "changed who may use a file: " + widened;
        } else if (!first.starts_with("\n\nError ")) {
            fault = "says " + first;
        } else if (std::make_pair(conf(), files()) != before || !widened.empty()) {
            fault = "refuses, yet changed files";
        }
        if (!fault.empty()) {
            ++failed;
            std::string layout_text = "client.conf: " + before.first.value_or("");
            for (const auto& [path, bytes] : before.second)
                layout_text.append(path).append(": ").append(bytes);
            ADD_FAILURE() << "layout " << layout << ", " << fault << ", after" << first
                          << layout_text;
        }
    }
    std::cout << "share " << share << " of " << count << " layouts from seed " << seed << ", "
              << failed << " failed\n";
    for (const auto& [sentence, times] : said)
        std::cout << times << " times: " << sentence << "...\n";
}

INSTANTIATE_TEST_SUITE_P(RealPrograms, RandomLayouts, ::testing::Range(0, layout_shares));

} // namespace
