/*
 * Runs the tool inside a private mount namespace made by unshare, where a scratch etc directory is
 * bind-mounted over /etc and a tmpfs over /run. SetUp creates the scratch directory or skips the
 * test where no namespace can be made. run writes the setup and body into run.sh, runs it with $D
 * and $BIN set, and reads back the out, err and status files that collected() sends output to.
 * client_library_judges builds shell lines that leave one log per user and locale, which
 * autospawning_locales then reads, while files reports what the tool left under the scratch /etc.
 */
#include "sandbox.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

const std::string tool_binary = TOOL_BINARY;
const std::string already_disabled = printed(already_disabled_text);
// "C" comes first, then each whitespace-separated name in JUDGED_LOCALES with ".UTF-8" appended;
// for example "de_DE en_US" gives C, de_DE.UTF-8 and en_US.UTF-8.
const std::vector<std::string> judged_locales = [] {
    std::vector<std::string> locales = {"C"};
    std::istringstream built{JUDGED_LOCALES};
    for (std::string locale; built >> locale;)
        locales.push_back(locale + ".UTF-8");
    return locales;
}();
const std::string disabled_now = printed(disabled_now_text);

std::string printed(const std::string& message)
{
    return "\n\n" + message + "\n";
}

std::string collected(const std::string& command)
{
    // `echo $?` records the command's own exit status; run reads it back from $D/status and
    // expects the body to run under set +e, so a failing command does not end the script.
    return command + R"( >"$D/out" 2>"$D/err"; echo $? >"$D/status")";
}

bool have(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null").c_str()) == 0;
}

bool client_library_judges_elsewhere()
{
    const char* where = std::getenv("CLIENT_LIBRARY_JUDGES");
    return where != nullptr && std::string{where} == "elsewhere";
}

bool client_library_can_judge()
{
    // Real root is required because setpriv can switch to user 65534 only from there.
    return !client_library_judges_elsewhere() && ::geteuid() == 0 && have("pactl") &&
           fs::is_directory(LOCALES_DIR);
}

std::string client_library_judges(Judge judge)
{
    // The user's runtime directory, the locales (which the build made readable by all), the
    // judge and its logs, where that user can reach them, in the run's own /run, beside
    // whatever the layout put there; then as a user in no group, and as one in each group other
    // than root's that a file has under /etc/pulse or /etc/run (where the rows put what links
    // and includes lead to). One user's judges share one clean environment and one time limit,
    // which kills them all; the logs go to $D.
    std::string locales;
    for (const std::string& locale : judged_locales)
        locales += ' ' + locale;
    // With pactl, one background pactl runs per locale, and its log is named "$0.$l", where $0 is
    // /run/judges/log.$g, giving log.GROUP.LOCALE; wait holds the user's loop until all of them
    // end.
    const std::string each_user =
        judge == Judge::pactl
            ? "sh -c 'for l in" + locales +
                  "; do LC_ALL=$l pactl info >\"$0.$l\" 2>&1 & done; wait' /run/judges/log.$g"
            : "/run/judges/client_judge /run/judges/log.$g" + locales;
    // find -L follows links and prints each file's numeric group, root's group 0 is dropped and
    // sort -u removes duplicates. The final `true` keeps a failed cp, for example when no log
    // exists, from failing the body.
    return "mkdir -p -m 700 /run/user && chown 65534 /run/user && mkdir -p /run/locales && "
           "{ mountpoint -q /run/locales || mount --bind -o ro " LOCALES_DIR " /run/locales; } && "
           "rm -rf /run/judges \"$D\"/log.* && mkdir -m 700 /run/judges && "
           "cp " CLIENT_JUDGE " /run/judges/ && chown -R 65534 /run/judges\n"
           "for g in none $(find -L /etc/pulse /etc/run -printf '%G\\n' 2>/dev/null | "
           "grep -vx 0 | sort -u); do\n"
           "  if [ $g = none ]; then groups=--clear-groups; else groups=--groups=$g; fi\n"
           "  env -i HOME=/run/user XDG_RUNTIME_DIR=/run/user LOCPATH=/run/locales PULSE_LOG=4 "
           "timeout -s KILL 5 setpriv --reuid=65534 --regid=65534 $groups " +
           each_user + "\ndone; cp /run/judges/log.* \"$D\"/; true";
}

namespace {

// Real root gets a plain mount namespace; anyone else needs a user namespace around it.
std::string unshare_command()
{
    // -U maps the calling user to root inside a new user namespace, so that mounting is allowed.
    return ::geteuid() == 0 ? "unshare -m" : "unshare -Urm";
}

bool namespace_available()
{
    // Static, so the probe runs once per process.
    static const bool available =
        std::system((unshare_command() + " true >/dev/null 2>&1").c_str()) == 0;
    return available;
}

std::string shell_quoted(const std::string& text)
{
    std::string result = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (const char c : text)
        result += c == '\'' ? std::string{"'\\''"} : std::string{c};
    return result + "'";
}

} // namespace

void Sandbox::SetUp()
{
    if (!namespace_available())
        GTEST_SKIP() << "no private mount namespace here (`" << unshare_command()
                     << " true` failed): the tool's fixed paths cannot be tested safely";
    std::string pattern = (fs::temp_directory_path() / "pulse-autospawn-test.XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then holds the created
    // path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    dir = scratch + "/etc";
    start_afresh();
}

void Sandbox::make_directory(const std::string& path) const
{
    fs::create_directory(path);
    // Set explicitly because create_directory is subject to the umask.
    fs::permissions(path, fs::perms(0755));
}

void Sandbox::start_afresh() const
{
    fs::remove_all(dir);
    make_directory(dir);
    make_directory(dir + "/pulse");
}

void Sandbox::TearDown()
{
    // Empty when SetUp skipped or stopped before mkdtemp succeeded.
    if (!scratch.empty())
        fs::remove_all(scratch);
}

std::string Sandbox::pulse(const std::string& name) const
{
    return dir + "/pulse/" + name;
}

std::optional<std::string> Sandbox::read(const std::string& path) const
{
    std::ifstream in{path, std::ios::binary};
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Sandbox::write(const std::string& path, const std::string& bytes) const
{
    std::ofstream{path, std::ios::binary | std::ios::trunc} << bytes;
    fs::permissions(path, fs::perms(0644));
}

bool Sandbox::temporary_left() const
{
    // symlink_status, so that a dangling link left under that name also counts.
    return fs::exists(fs::symlink_status(pulse("client.conf.tmp")));
}

std::vector<std::string> Sandbox::autospawning_locales() const
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator{scratch}) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("log."))
            continue;
        // log.GROUP.LOCALE, GROUP "none" for the user in no group.
        const auto dot = name.find('.', 4);
        const std::string group = name.substr(4, dot - 4);
        const std::string who =
            name.substr(dot + 1) + (group == "none" ? "" : " in group " + group);
        const std::string log = read(entry.path()).value_or("");
        // A log without the parsing line means the library never read client.conf, which is
        // reported apart from autospawning.
        if (log.find("Parsing configuration file '/etc/pulse/client.conf'") == std::string::npos)
            found.push_back(who + " (did not read client.conf)");
        else if (log.find("Trying to autospawn...") != std::string::npos)
            found.push_back(who);
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(found.begin(), found.end());
    return found;
}

std::map<std::string, std::string> Sandbox::files() const
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator{dir}) {
        const std::string path = entry.path().lexically_relative(dir).string();
        // Checked first, since is_regular_file follows a link to its target.
        if (entry.is_symlink())
            found[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            found[path] = read(entry.path()).value_or("<unreadable>");
        else if (!entry.is_directory())
            found[path] = "<other>";
    }
    // Dropped here because tests inspect it through conf().
    found.erase("pulse/client.conf");
    return found;
}

RunResult Sandbox::run(const std::string& setup, const std::string& body)
{
    // set -e makes a failing setup line end the script with an error, which the EXPECT below
    // reports; set +e lets the body's failures be recorded instead.
    write(scratch + "/run.sh",
          // A private /run holds the tool's lock; files are made as the judges can read them.
          "set -e\numask 022\nmount --bind \"$D/etc\" /etc\nmount -t tmpfs -o mode=755 tmpfs "
          "/run\ncd /\n" +
              setup + "\nset +e\n" + body + "\n");
    // Removed so that a previous run's results are never read; a missing status file then reads as
    // -1.
    fs::remove(scratch + "/out");
    fs::remove(scratch + "/err");
    fs::remove(scratch + "/status");
    const std::string command = "D=" + shell_quoted(scratch) + " BIN=" + shell_quoted(tool_binary) +
                                " " + unshare_command() + " sh " +
                                shell_quoted(scratch + "/run.sh");
    const int script = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(script) && WEXITSTATUS(script) == 0) << "sandbox script failed";
    RunResult result;
    result.out = read(scratch + "/out").value_or("");
    result.err = read(scratch + "/err").value_or("");
    result.status = std::stoi(read(scratch + "/status").value_or("-1"));
    return result;
}
