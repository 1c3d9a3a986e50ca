// Fails every file-related system call the tool makes, one at a time, and halts the tool at each
// step of a rewrite while another program writes the same file; checks that no configuration
// file ever ends up damaged, that no other writer's change is lost, and that no failure is
// reported as success.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "sandbox.hpp"

namespace {

// An older strace does not know the Landlock calls by name, nor can it fail them.
bool strace_knows_landlock()
{
    static const bool knows =
        std::system("strace -qq -o /dev/null -e trace=landlock_add_rule true 2>/dev/null") == 0;
    return knows;
}
std::string traced_calls()
{
    return std::string{
               "openat,read,write,close,newfstatat,fstat,fsync,fdatasync,rename,renameat,"
               "renameat2,fchmod,fchown,unlink,unlinkat,ftruncate,flock,fcntl,lseek,"
               "getdents64,symlink,symlinkat,readlink,readlinkat,getxattr,fgetxattr,fsetxattr,"
               "fremovexattr,statfs,prctl"} +
           (strace_knows_landlock()
                ? ",landlock_create_ruleset,landlock_add_rule,landlock_restrict_self"
                : "");
}
// Five files change: client.conf, the two own drop-ins and both masks; the package's enabling
// link stays.
const std::string debian_layout = "mkdir -p /etc/systemd/user && " + debian_link;
const std::string units_masked = "mkdir -p /etc/systemd/user && "
                                 "ln -s /dev/null /etc/systemd/user/pulseaudio.socket && "
                                 "ln -s /dev/null /etc/systemd/user/pulseaudio.service";
// Both masked by the package's own scripts, which noted so: each is replaced by an empty file.
const std::string package_noted = "mount -t tmpfs tmpfs /var/lib/systemd && "
                                  "mkdir /var/lib/systemd/deb-systemd-user-helper-masked && "
                                  "cd /var/lib/systemd/deb-systemd-user-helper-masked && "
                                  "touch pulseaudio.socket pulseaudio.service";
// One mask, and a link of the administrator's at the other unit: refused whatever else fails.
const std::string administrators_link = "mkdir -p /etc/systemd/user && "
                                        "ln -s /dev/null /etc/systemd/user/pulseaudio.socket && "
                                        "ln -s /etc/run/unit /etc/systemd/user/pulseaudio.service";
// Without drop-ins: client.conf and the file it includes, which switches autospawn on.
const std::string included_layout = "echo 'autospawn = yes' >/etc/pulse/site.conf";
const std::string administrators_link_refused =
    replacing_failed("/etc/systemd/user/pulseaudio.service");
const std::vector<std::string> known_messages = [] {
    std::vector<std::string> messages = {already_disabled_text,
                                         disabled_now_text,
                                         creating_failed,
                                         writing_failed,
                                         reading_directory_failed("/etc/pulse/client.conf.d"),
                                         reading_directory_failed("/etc/systemd/user")};
    for (const auto refusal : {opening_failed, reading_failed, replacing_failed})
        for (const char* path :
             {"/etc/pulse/client.conf", "/etc/pulse/client.conf.d/01-enable-autospawn.conf",
              "/etc/pulse/client.conf.d/99-pulse-autospawn-off.conf",
              "/etc/pulse/client.conf.d/zz-pulse-autospawn-off.conf",
              "/etc/systemd/user/pulseaudio.socket", "/etc/systemd/user/pulseaudio.service",
              "/etc/pulse/site.conf"})
            messages.push_back(refusal(path));
    return messages;
}();

// One system call of the tool's own, as the N-th call of its name in the whole run.
struct Call {
    std::string name;
    std::string descriptor; // the first argument, as printed
    int n;
    // Its failure cannot matter to the file: it touches standard output, closes a descriptor
    // that was only read or a ruleset, or is the C library sizing a stream's buffer (it falls
    // back to a default size).
    bool harmless;
    // One step of the confinement, or the lease taken on a file to rewrite: should it fail, the
    // run goes on unconfined, or without the lease, as on a kernel or file system without them.
    bool best_effort;
};

// The tool's own calls in one traced run; those before its first touch of standard output
// belong to the dynamic loader and are counted but not returned.
std::vector<Call> program_calls(const std::string& trace)
{
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::set<std::string> quiet; // descriptors whose close has nothing to report, as printed
    bool in_program = false;
    bool exchanged = false; // by the last rename, whose old file is not removed yet
    std::istringstream lines{trace};
    for (std::string line; std::getline(lines, line);) {
        // "PID name(arguments) = result"; signal and exit lines have no parenthesis there.
        const auto name_start = line.find_first_not_of("0123456789 ");
        const auto paren = line.find('(', name_start);
        if (name_start == std::string::npos || paren == std::string::npos ||
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", name_start) != paren)
            continue;
        const std::string name = line.substr(name_start, paren - name_start);
        const std::string descriptor =
            line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
        const int n = ++seen[name];
        in_program = in_program || descriptor == "1";
        if (!in_program)
            continue;
        const std::string result = line.substr(line.rfind(" = ") + 3);
        // What is only read, and the lock, which holds nothing.
        if (name == "openat" && (line.find("O_RDONLY") != std::string::npos ||
                                 line.find("\"/run/") != std::string::npos))
            quiet.insert(result);
        // Asked with NULL, it returns the kernel's version, not a descriptor. An older strace
        // prints it unnamed, with the result in hex; what it cannot name, it cannot fail.
        if ((name == "landlock_create_ruleset" && descriptor != "NULL") ||
            (name == "syscall_0x1bc" && descriptor != "0"))
            quiet.insert(std::to_string(std::stol(result, nullptr, 0)));
        if (name.starts_with("syscall_"))
            continue;
        const bool closes_quietly = name == "close" && quiet.erase(descriptor) == 1;
        if ((name == "read" || name == "write") && !calls.empty() &&
            (calls.back().name == "newfstatat" || calls.back().name == "fstat") &&
            calls.back().descriptor == descriptor)
            calls.back().harmless = true;
        // Only EBADF says that a standard descriptor is closed; the old file that an exchange
        // took out a later run removes too.
        const bool checks_descriptor = line.find("F_GETFD") != std::string::npos;
        const bool removes_old = name == "unlinkat" && exchanged;
        if (name == "renameat2" || name == "unlinkat")
            exchanged = line.find("RENAME_EXCHANGE) = 0") != std::string::npos;
        const bool best_effort = name == "prctl" || name.starts_with("landlock_") ||
                                 line.find("F_SETLEASE") != std::string::npos;
        calls.push_back({name, descriptor, n,
                         descriptor == "1" || closes_quietly || checks_descriptor || removes_old,
                         best_effort});
    }
    return calls;
}

// The one message line among the empty ones, or "" when its write was the one that failed.
std::string message_of(const std::string& out)
{
    std::string message;
    std::istringstream lines{out};
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            message += line;
    return message;
}

// Every file under the scratch /etc, as Sandbox::files() describes them.
using State = std::map<std::string, std::string>;
const std::string conf_path = "pulse/client.conf";

class FaultInjection : public Sandbox {
protected:
    std::filesystem::perms conf_mode{}; // as laid out: a rewrite keeps it
    // Lays out client.conf and whatever setup makes, runs the tool once cleanly, which must say
    // expected, then once per injected failure, each run after each_run in its namespace.
    // Returns the number of injections made.
    int sweep(const std::string& expected, const std::string& before_conf,
              const std::string& setup = "", const std::string& each_run = "")
    {
        const State before = lay_out(before_conf, setup);
        const RunResult clean = run(each_run, strace_command + R"(-o "$D/trace" -e trace=)" +
                                                  traced_calls() + R"( "$BIN" >"$D/out")");
        const State after = state();
        EXPECT_EQ(message_of(clean.out), expected);
        EXPECT_EQ(after != before, expected == disabled_now_text);
        const std::vector<Call> calls = program_calls(read(scratch + "/trace").value_or(""));
        EXPECT_GT(calls.size(), 20U) << "the trace shows too few of the tool's own calls";

        int injections = 0;
        for (const Call& call : calls) {
            const bool can_fill = call.name == "write" || call.name == "fsync" ||
                                  call.name == "fdatasync" || call.name == "close";
            for (const std::string error : {"EIO", "ENOSPC"}) {
                // The tool tells no error of a failed write, sync or close from another, so
                // under the sanitizers, which look only at its memory, EIO stands for both.
                if (error == "ENOSPC" && (!can_fill || SANITIZED))
                    continue;
                const std::string inject =
                    call.name + ":error=" + error + ":when=" + std::to_string(call.n);
                SCOPED_TRACE(inject);
                // Laid out as before, the setup in the run's own namespace.
                start_afresh();
                write_conf(before_conf);
                std::string command = strace_command;
                // Traced besides: the opens of the work directories, which a run that learns
                // afresh makes twice.
                command += R"(-o "$D/trace" -e trace=openat,)" + call.name + " -e inject=" + inject;
                command += R"( "$BIN")";
                std::string layout = setup;
                layout.append("\n").append(each_run);
                const RunResult result = run(layout, collected(command));
                check(result, call, before, after, expected);
                ++injections;
            }
        }
        return injections;
    }

    // client.conf included.
    State state() const
    {
        State files = this->files();
        if (const auto bytes = conf())
            files[conf_path] = *bytes;
        return files;
    }

    // Lays out the scratch /etc afresh: setup runs in the namespace, where it sees /etc.
    State lay_out(const std::string& conf_bytes, const std::string& setup)
    {
        start_afresh();
        write_conf(conf_bytes);
        conf_mode = std::filesystem::status(pulse("client.conf")).permissions();
        if (!setup.empty())
            run(setup, "true");
        return state();
    }

    void check(const RunResult& result, const Call& call, const State& before, const State& after,
               const std::string& expected)
    {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::string message = message_of(result.out);
        // Only a failed write may lose a line, and then only a line of the tool's own output.
        if (call.name != "write") {
            EXPECT_EQ(result.out, printed(message));
        }
        if (!message.empty()) {
            EXPECT_NE(std::find(known_messages.begin(), known_messages.end(), message),
                      known_messages.end())
                << message;
        }
        // A failure after which the run learns afresh and tries again may end in success, but
        // only with every change made, as below.
        const std::string trace = read(scratch + "/trace").value_or("");
        const std::string opened_pulse =
            R"("/etc/pulse", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY)";
        const bool tried_again = trace.find(opened_pulse) != trace.rfind(opened_pulse);
        if (!call.harmless && !call.best_effort && !tried_again) {
            EXPECT_NE(message, disabled_now_text) << "a failure reported as success";
        }

        // Each file holds its old bytes or its new ones; a copy left behind is judged below.
        State now = state();
        bool copy_left = false;
        for (auto it = now.begin(); it != now.end();) {
            const bool copy = it->first.ends_with(".tmp");
            copy_left = copy_left || copy;
            it = copy ? now.erase(it) : std::next(it);
        }
        const auto at = [](const State& files, const std::string& path) {
            const auto found = files.find(path);
            return found == files.end() ? std::nullopt : std::optional{found->second};
        };
        std::set<std::string> paths;
        for (const State& files : {before, after, now})
            for (const auto& entry : files)
                paths.insert(entry.first);
        for (const std::string& path : paths) {
            const auto bytes = at(now, path);
            EXPECT_TRUE(bytes == at(before, path) || bytes == at(after, path))
                << path << ": " << bytes.value_or("<missing>");
        }
        if (call.best_effort) {
            EXPECT_EQ(message, expected);
            EXPECT_EQ(state(), after);
        }
        // The change is reported only when all of it was made, and nothing to do only when
        // there was nothing to do; a run that refuses never says either.
        if (message == disabled_now_text) {
            EXPECT_TRUE(now == after && expected == disabled_now_text);
        }
        if (message == already_disabled_text) {
            EXPECT_TRUE(now == before && expected == already_disabled_text);
        }
        if (at(now, conf_path) != at(before, conf_path)) {
            EXPECT_EQ(std::filesystem::status(pulse("client.conf")).permissions(), conf_mode);
        }
        // A failed remove may leave a copy behind (the old file, once it is replaced), and so may
        // a failure right after the tool created it; every other way out cleans up.
        if (!call.name.starts_with("unlink") && message != creating_failed) {
            EXPECT_FALSE(copy_left);
        }
    }
};

// One sweep: client.conf, whatever setup lays out besides, what each run's namespace does
// first, and what a clean run says.
struct SweepCase {
    const char* name;
    std::string expected;
    std::string conf;
    std::string setup;
    std::string each_run;
};

void PrintTo(const SweepCase& row, std::ostream* out)
{
    *out << row.name;
}

const std::string stock_conf = [] {
    std::ifstream in{STOCK_CLIENT_CONF};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}();

// Each a test of its own, so that they run side by side.
const SweepCase sweeps[] = {
    {"stock_file", disabled_now_text, stock_conf, "", ""},
    {"nothing_to_do", already_disabled_text, stock_conf + "autospawn = no\n", units_masked, ""},
    {"package_masks", disabled_now_text, "autospawn = no\n", units_masked, package_noted},
    {"debian_layout", disabled_now_text, stock_conf, debian_layout, sysvinit_fills_it},
    {"administrators_link", administrators_link_refused, stock_conf, administrators_link, ""},
    {"included_file", disabled_now_text, "autospawn = no\n.include /etc/pulse/site.conf\n",
     included_layout, ""},
};

class Sweeps : public FaultInjection, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(Sweeps, NoFailingCallDamagesTheFileOrIsReportedAsSuccess)
{
    if (!have("strace"))
        GTEST_SKIP() << "strace is not installed";
    const SweepCase& row = GetParam();
    ASSERT_FALSE(stock_conf.empty());
    const int injections = sweep(row.expected, row.conf, row.setup, row.each_run);
    std::cout << "injections: " << injections << '\n';
    EXPECT_GT(injections, 20);
    if (!strace_knows_landlock())
        GTEST_SKIP() << "this strace cannot name the Landlock system calls, so their failures "
                        "were not injected (every other call's were)";
}

INSTANTIATE_TEST_SUITE_P(FaultInjection, Sweeps, ::testing::ValuesIn(sweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string{info.param.name};
                         });

// Another program that writes client.conf, which holds "default-sink = one" and "autospawn =
// yes", and what it leaves there.
struct Writer {
    const char* name;
    std::string command;
    std::string written;
    std::string setup = "";
};

// A package of two versions whose conffile is client.conf, the first installed with a dpkg
// database of its own, so that dpkg itself installs the second as it installs a changed conffile.
const std::string conffile_package = R"(for version in 1:one 2:two; do v=${version#*:}
mkdir -p "$D/$v/DEBIAN" "$D/$v/etc/pulse" "$D/dpkg/updates"
printf 'Package: pulse-conf\nVersion: %s\nArchitecture: all\nMaintainer: x <x@example.org>\nDescription: x\n' ${version%:*} >"$D/$v/DEBIAN/control"
echo /etc/pulse/client.conf >"$D/$v/DEBIAN/conffiles"
printf 'default-sink = %s\nautospawn = yes\n' $v >"$D/$v/etc/pulse/client.conf"
dpkg-deb -b "$D/$v" "$D/$v.deb" >/dev/null; done
touch "$D/dpkg/status" && dpkg --admindir="$D/dpkg" -i "$D/one.deb" >/dev/null)";
const std::string writers_result = "default-sink = two\nautospawn = yes\n";
const Writer writers[] = {
    {"rename", "sed -i s/one/two/ /etc/pulse/client.conf", writers_result},
    {"truncate_and_write",
     "printf 'default-sink = two\\nautospawn = yes\\n' >/etc/pulse/client.conf", writers_result},
    {"append", "echo 'default-sink = two' >>/etc/pulse/client.conf",
     "default-sink = one\nautospawn = yes\ndefault-sink = two\n"},
    // As etckeeper's git checkout does.
    {"unlink_and_create",
     "rm /etc/pulse/client.conf && printf 'default-sink = two\\nautospawn = yes\\n' "
     ">/etc/pulse/client.conf",
     writers_result},
    // dpkg installing a package whose conffile changed: beside it, then renamed over it.
    {"dpkg_conffile", R"(dpkg --admindir="$D/dpkg" -i "$D/two.deb" >/dev/null)", writers_result,
     conffile_package},
};

// Where the tool is halted, as the halting shim takes it.
struct Moment {
    const char* name;
    const char* halt_at;
    const char* path = ""; // the end of the path opened, for openat
};
const Moment moments[] = {
    {"before_the_read", "openat:1", "/etc/pulse/client.conf"},
    {"during_the_read", "getline:2"},
    {"after_the_check", "openat:1", "client.conf.tmp"},
    {"after_the_sync", "fsync:1"},
    {"before_the_replacement", "renameat2:1"},
};

// Runs the tool halted at moment, where writer runs until it is done, or until it waits for the
// tool to let go of its lease (the kernel holds it back then); the tool goes on, and the writer
// ends.
class HaltedTool : public Sandbox {
protected:
    RunResult run_halted(const std::string& writer, const Moment& moment,
                         const std::string& setup = "")
    {
        write_conf("default-sink = one\nautospawn = yes\n");
        const std::string helper =
            setup + "\nmkfifo \"$D/halted\" \"$D/go\"\n" +
            "(read pid <\"$D/halted\" && [ \"$pid\" != none ] || exit 0\n(" + writer +
            ") & w=$!\nwhile kill -0 $w 2>/dev/null && ! grep -q \"BREAKING.* $pid \" /proc/locks; "
            "do sleep 0.01; done\necho >\"$D/go\"; wait $w; echo $? >\"$D/writer\") & helper=$!\n";
        const std::string tool = "env LD_PRELOAD=" HALTING_SHIM
                                 " ASAN_OPTIONS=verify_asan_link_order=0 HALT_AT=" +
                                 std::string{moment.halt_at} + " HALT_PATH=" + moment.path +
                                 R"( "$BIN" 7<>"$D/halted" 8<>"$D/go")";
        RunResult result = run(helper, collected(tool) + R"(
echo none 1<>"$D/halted"; wait $helper)");
        EXPECT_EQ(read(scratch + "/writer"), "0\n") << "the writer did not run, or failed";
        return result;
    }
};

// A fresh try may write only where the first might: here the writer's change needs the units
// masked, in a directory that the run did not confine itself to.
TEST_F(HaltedTool, ASecondTryThatNeedsMoreIsRefused)
{
    const RunResult result =
        run_halted("sed -i s/one/two/ /etc/pulse/client.conf && mkdir -p /etc/systemd/user",
                   moments[std::size(moments) - 1]);
    EXPECT_EQ(result.out, printed(replacing_failed("/etc/pulse/client.conf")));
    EXPECT_EQ(conf(), writers_result);
    EXPECT_FALSE(std::filesystem::exists(dir + "/systemd/user/pulseaudio.socket"));
}

// The service manager's own tool masks a unit just before the run does: that counts as done.
TEST_F(HaltedTool, AMaskMadeMeanwhileCountsAsDone)
{
    const std::string mask = have("systemctl")
                                 ? "systemctl --global mask pulseaudio.socket"
                                 : "ln -s /dev/null /etc/systemd/user/pulseaudio.socket";
    const RunResult result = run_halted(mask + " >/dev/null 2>&1", {"masking", "symlinkat:1"},
                                        "mkdir -p /etc/systemd/user");
    EXPECT_EQ(result.out, disabled_now);
    EXPECT_EQ(conf(), "default-sink = one\nautospawn = no\n");
    EXPECT_EQ(files(), (State{{"systemd/user/pulseaudio.service", "-> /dev/null"},
                              {"systemd/user/pulseaudio.socket", "-> /dev/null"}}));
}

// An empty file may be a unit file whose writer has yet to fill it: no mask, the run stops.
TEST_F(HaltedTool, AnEmptyFileMadeMeanwhileIsNoMask)
{
    const RunResult result = run_halted(": >/etc/systemd/user/pulseaudio.socket",
                                        {"masking", "symlinkat:1"}, "mkdir -p /etc/systemd/user");
    EXPECT_EQ(result.out, printed(replacing_failed("/etc/systemd/user/pulseaudio.socket")));
    EXPECT_EQ(files(), (State{{"systemd/user/pulseaudio.socket", ""}}));
}

class ConcurrentWriters : public HaltedTool,
                          public ::testing::WithParamInterface<std::tuple<Writer, Moment>> {};

TEST_P(ConcurrentWriters, NoChangeIsLost)
{
    const auto& [writer, moment] = GetParam();
    const RunResult result = run_halted(writer.command, moment, writer.setup);

    EXPECT_EQ(result.err, "");
    const std::string message = message_of(result.out);
    std::cout << writer.name << " " << moment.name << ": " << message << '\n';
    // The change is made on top of the writer's, or the writer's stands alone, and said so.
    std::string rewritten = writer.written;
    rewritten.replace(rewritten.find("autospawn = yes"), 15, "autospawn = no");
    if (message == disabled_now_text) {
        EXPECT_EQ(conf(), rewritten);
    } else {
        EXPECT_EQ(message, replacing_failed("/etc/pulse/client.conf"));
        EXPECT_EQ(conf(), writer.written);
    }
    EXPECT_FALSE(temporary_left());
    EXPECT_EQ(files(), State{});
}

INSTANTIATE_TEST_SUITE_P(HaltedTool, ConcurrentWriters,
                         ::testing::Combine(::testing::ValuesIn(writers),
                                            ::testing::ValuesIn(moments)),
                         [](const ::testing::TestParamInfo<std::tuple<Writer, Moment>>& info) {
                             return std::string{std::get<0>(info.param).name} + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
