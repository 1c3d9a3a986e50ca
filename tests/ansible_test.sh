#!/usr/bin/env bash
# The collection as a fleet's administrator uses it: installed with ansible-galaxy from the
# source tree, its playbook run over the hosts of the table below at once. Each host is a private
# root (an overlay of this machine's, or of a Debian 11 root) reached by the chroot connection,
# with its own /etc and /run on a tmpfs, whose changes land in a tmpfs. Check mode first, twice,
# then for real, twice, and once more as users read it, which must be quiet; then the undo on two
# of them, in check mode and twice. The inventory's group variable names the package, so it
# must reach the role.
#   ansible_test.sh SOURCE_DIR PACKAGE_DIR BINARY CACHE
set -euo pipefail
source_dir=$1
deb=$(ls "$2"/pulse-autospawn-off_*.deb)
binary=$3
skip() { echo "SKIP: $*"; exit 77; }
command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed"
# The collection needs ansible-core 2.14 (its meta/runtime.yml); Debian 11's ansible is 2.10.
version=$(ansible --version | sed -n '1s/.*[^0-9]\([0-9]*\.[0-9]*\)\.[0-9]*.*/\1/p')
printf '2.14\n%s\n' "$version" | sort -C -V ||
    skip "the collection needs ansible-core 2.14 or later; this machine's Ansible is $version"
[ "$(id -u)" -eq 0 ] || skip "needs root for overlays, chroots and the package install"
unshare -m true 2>/dev/null || skip "no private mount namespace here"

# What check mode predicts, what the first run and the second do, and words of the failure.
rows="
absent      ok      ok      ok      -
already     ok      ok      ok      -
changed     changed changed ok      -
refuses     failed  failed  failed  Error
rewrites    changed changed ok      -
sysvinit    changed changed ok      -
nomount     changed changed ok      -
oldkernel   changed changed ok      -
bound       changed changed ok      -
readonly    failed  failed  failed  Error_creating_temporary_file
noexec      changed changed ok      -
chrooted    changed changed ok      -
linked      skipped changed ok      -
strict      failed  changed ok      cannot_predict
nocap       changed changed ok      -
seccomp     skipped changed ok      -
zero        failed  failed  failed  check_timeout_must_be_above_zero
missing     failed  failed  failed  there_is_no_executable
contradicts failed  failed  failed  are_both_set
nodeps      failed  failed  failed  cannot_be_installed
"
# An overlay in a user namespace needs Linux 5.11 and user namespaces allowed.
unshare -Urm sh -c 'mount -t tmpfs t /mnt && mkdir /mnt/u /mnt/w /mnt/m &&
    mount -t overlay o -o lowerdir=/etc,upperdir=/mnt/u,workdir=/mnt/w /mnt/m' 2>/dev/null ||
    rows=$(echo "$rows" | sed 's/^nocap .*/nocap skipped changed ok -/')
# Mounts on FUSE whose daemon is stopped, as a dead network mount answers nothing: beside the
# tool's files (/run/user/1000/gvfs), and where it reads (/etc/pulse/client.conf.d), which
# would hold up the real run for ever, so only check mode runs there, with a short limit.
if command -v bindfs >/dev/null && [ -c /dev/fuse ]; then
    rows="$rows
hung changed changed ok -
stalled skipped unrun unrun -"
else
    echo "no rows 'hung' and 'stalled': no bindfs or no /dev/fuse here"
fi
# Debian 11 beside Debian 12: this package installs where its C library is new enough.
debian11=$("$source_dir/tests/debian11_root.sh" "$4") || { echo "no row 'debian11': $debian11"; debian11=; }
if [ -n "$debian11" ]; then
    needs=$(dpkg-deb --field "$deb" Depends | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
    has=$(dpkg-query --admindir="$debian11/var/lib/dpkg" --show --showformat='${Version}' libc6)
    if dpkg --compare-versions "$has" ge "$needs"; then
        rows="$rows
debian11 changed changed ok -"
    else
        rows="$rows
debian11 failed failed failed cannot_be_installed"
    fi
fi
hosts=$(echo "$rows" | awk 'NF { print $1 }' | sort | tr '\n' ' ')
column() { echo "$rows" | awk -v n="$1" 'NF && $n != "unrun" { print $1, $n }' | sort; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export scratch source_dir deb binary hosts rows debian11
export -f column
echo "$rows"
unshare -m bash -euo pipefail <<'SCRIPT'
# Overlay upper directories cannot live on an overlay, as / is in a container: use a tmpfs.
mount -t tmpfs tmpfs "$scratch"
# A root as an overlay of LOWER, with its own /etc and /run on a tmpfs (where this machine's /
# is an overlay too, check mode's overlay of an overlay's /etc would stack too deep); apt's
# lists and cache empty, so that each host's apt starts in a moment and finds only what is
# installed. The server is in the inventory, but not in the playbook's group: no play may list it.
make_host() { # HOST [LOWER]
    local root=$scratch/$1/root lower=${2:-/}
    mkdir -p "$scratch/$1/upper" "$scratch/$1/work" "$root"
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/$1/upper,workdir=$scratch/$1/work" "$root"
    mount_inside "$root" "$lower"
}
mount_inside() { # ROOT LOWER
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    mount -t tmpfs -o mode=755 tmpfs "$1/run"
    mount -t tmpfs -o mode=755 tmpfs "$1/etc"
    cp -a "${2%/}/etc/." "$1/etc/"
    mount -t tmpfs tmpfs "$1/var/lib/apt/lists"
    mount -t tmpfs tmpfs "$1/var/cache/apt"
    rm -rf "$1/etc/pulse" "$1/etc/systemd/user"
    mkdir "$1/etc/pulse"
}
# A root that is no mount point, as debootstrap makes one in a directory: only what it holds
# is mounted (overlays of this machine's /usr, /var and, where /usr is not merged, /bin, /sbin
# and /lib, so that the package can be installed).
make_chrooted() {
    local root=$scratch/chrooted/root entry name
    mkdir -p "$root" "$scratch/chrooted/upper"
    for entry in /*; do
        name=${entry#/}
        if [ -L "$entry" ]; then
            cp -P "$entry" "$root/"
        elif [ -d "$entry" ]; then
            mkdir "$root/$name"
            case $name in
            usr | var | bin | sbin | lib*)
                mkdir -p "$scratch/chrooted/upper/$name" "$scratch/chrooted/$name.work"
                mount -t overlay overlay -o "lowerdir=$entry,upperdir=$scratch/chrooted/upper/$name,workdir=$scratch/chrooted/$name.work" "$root/$name"
                ;;
            esac
        fi
    done
    mount_inside "$root" /
}
for host in $hosts server; do
    case $host in
    chrooted) make_chrooted ;;
    debian11) make_host "$host" "$debian11" ;;
    *) make_host "$host" ;;
    esac
done
etc() { echo "$scratch/$1/root/etc/pulse"; }
stock() { cp "$source_dir/tests/stock-client.conf" "$(etc "$1")/client.conf"; }
for host in changed refuses nomount oldkernel chrooted nodeps hung; do
    printf '; autospawn = yes\n' >"$(etc "$host")/client.conf"
done
mkdir "$scratch/changed/root/etc/systemd/user" # where the units are masked
printf 'autospawn = no\n' >"$(etc already)/client.conf"
rmdir "$(etc absent)"
mkdir "$(etc refuses)/client.conf.tmp"
# A drop-in read after the tool's own, in every locale: rewritten.
stock rewrites
mkdir "$(etc rewrites)/client.conf.d"
printf 'autospawn = yes\n' >"$(etc rewrites)/client.conf.d/zzz-site.conf"
# Debian's sysvinit layout, with the own drop-in as 1.5.0 left it: Czech and Slovak clients
# read it before 01-enable-autospawn.conf.
stock sysvinit
mkdir "$(etc sysvinit)/client.conf.d"
ln -s /run/pulseaudio-enable-autospawn "$(etc sysvinit)/client.conf.d/01-enable-autospawn.conf"
echo autospawn=yes >"$scratch/sysvinit/root/run/pulseaudio-enable-autospawn"
printf 'autospawn = no\n' >"$(etc sysvinit)/client.conf.d/zz-pulse-autospawn-off.conf"
# A minimal install: no mount(8), no unshare(1).
for tool in bin/mount bin/unshare usr/bin/mount usr/bin/unshare; do
    rm -f "$scratch/nomount/root/$tool" # where /usr is merged, the same file twice
done
# Linux before 5.12, as Debian 11's 5.10: no mount_setattr(2), so that each mount is made
# read-only on its own. Python answers for the kernel, and leaves a mark outside the host, of
# this test's own (/dev is shared with other tests that may run at the same time).
mark=/dev/shm/pulse-autospawn-off-test-${scratch##*/}
mkdir "$scratch/oldkernel/root/usr/local/lib/linux-5.10"
cat >"$scratch/oldkernel/root/usr/local/lib/linux-5.10/sitecustomize.py" <<'PY'
import ctypes, errno

class CDLL(ctypes.CDLL):
    def __getattr__(self, name):
        function = super().__getattr__(name)
        def syscall(number, *args):
            if getattr(number, "value", number) != 442:
                return function(number, *args)
            open("MARK", "w").close()
            ctypes.set_errno(errno.ENOSYS)
            return -1
        return syscall if name == "syscall" else function

ctypes.CDLL = CDLL
PY
printf '#!/bin/sh\nPYTHONPATH=/usr/local/lib/linux-5.10 PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 "$@"\n' \
    >"$scratch/oldkernel/root/usr/local/bin/python3-linux-5.10"
chmod +x "$scratch/oldkernel/root/usr/local/bin/python3-linux-5.10"
sed -i "s|MARK|$mark|" "$scratch/oldkernel/root/usr/local/lib/linux-5.10/sitecustomize.py"
rm -f "$mark"
# /etc/pulse bind-mounted from elsewhere: the overlay of /etc alone would not show it.
mkdir "$scratch/bound/pulse"
mount --bind "$scratch/bound/pulse" "$(etc bound)"
stock bound
# /etc/pulse bind-mounted read-only: the real run cannot write there, and the dry run neither.
mkdir "$scratch/readonly/pulse"
mount --bind "$scratch/readonly/pulse" "$(etc readonly)"
stock readonly
mount -o remount,bind,ro "$(etc readonly)"
# A built binary, on hardened hosts whose /tmp and home (where the role copies it) are noexec.
mount -t tmpfs -o noexec,mode=1777 tmpfs "$scratch/noexec/root/tmp"
mount -t tmpfs -o noexec,mode=700 tmpfs "$scratch/noexec/root/root"
stock noexec
# /etc/pulse a link out of /etc: the dry run cannot overlay where the tool would write.
for host in linked strict; do
    rmdir "$(etc $host)"
    mkdir "$scratch/$host/root/srv/pulse"
    ln -s /srv/pulse "$(etc $host)"
    cp "$source_dir/tests/stock-client.conf" "$scratch/$host/root/srv/pulse/client.conf"
done
# Containers' roots without CAP_SYS_ADMIN: check mode makes its namespace in a user namespace,
# or, where seccomp denies that too (as Docker's default profile does), cannot predict.
for host in nocap seccomp; do stock $host; done
cat >"$scratch/contained" <<'PY'
#!/usr/bin/python3
# ansible_chroot_exe: ROOT as its mount namespace's own (pivot_root), CAP_SYS_ADMIN dropped from
# the bounding set; named *seccomp, user namespaces denied as Docker's default seccomp profile
# denies them: clone and unshare asking for one fail with EPERM, clone3 (whose flags a filter
# cannot read) with ENOSYS.
import ctypes, os, platform, struct, sys
arch, unshare, clone, pivot_root = {"x86_64": (0xC000003E, 272, 56, 155),
                                    "aarch64": (0xC00000B7, 97, 220, 41)}[platform.machine()]
libc = ctypes.CDLL(None, use_errno=True)
def check(result):
    if result != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
check(libc.unshare(0x20000))
check(libc.mount(None, b"/", None, ctypes.c_ulong(1 << 14 | 1 << 18), None))
os.chdir(sys.argv[1])
check(libc.syscall(pivot_root, b".", b"."))
check(libc.umount2(b".", 2))
os.chdir("/")
check(libc.prctl(24, 21, 0, 0, 0))
if sys.argv[0].endswith("seccomp"):
    op = lambda code, k, jt=0, jf=0: struct.pack("HBBI", code, jt, jf, k)
    ld, jeq, jset, ret = 0x20, 0x15, 0x45, 0x06
    program = b"".join([op(ld, 4), op(jeq, arch, 0, 8), op(ld, 0), op(jeq, 435, 0, 1),
                        op(ret, 0x50000 | 38), op(jeq, unshare, 1), op(jeq, clone, 0, 3),
                        op(ld, 16), op(jset, 0x10000000, 0, 1), op(ret, 0x50000 | 1),
                        op(ret, 0x7FFF0000)])
    code = ctypes.create_string_buffer(program)
    check(libc.prctl(38, 1, 0, 0, 0))
    check(libc.prctl(22, 2, struct.pack("HxxxxxxP", len(program) // 8, ctypes.addressof(code)),
                     0, 0))
os.execvp(sys.argv[2], sys.argv[2:])
PY
chmod +x "$scratch/contained"
ln -s contained "$scratch/contained-seccomp"
# A C library older than the package needs, and no package lists to bring a newer one.
sed -i '/^Package: libc6$/,/^$/s/^Version: .*/Version: 2.19-1/' \
    "$scratch/nodeps/root/var/lib/dpkg/status"
if [ -d "$scratch/debian11" ]; then stock debian11; fi
stall() { # HOST DIRECTORY: the directory, inside the host, on FUSE that answers nothing
    mkdir -p "$scratch/$1/fuse" "$scratch/$1/root$2"
    bindfs -f "$scratch/$1/fuse" "$scratch/$1/root$2" &
    fuses="$fuses $!"
    until grep -q " $scratch/$1/root$2 " /proc/self/mountinfo; do sleep 0.1; done
    kill -STOP $!
}
fuses=
trap 'rm -f "$mark"; [ -z "$fuses" ] || { kill -CONT $fuses; kill $fuses; }' EXIT
if [ -d "$scratch/hung" ]; then
    stall hung /run/user/1000/gvfs
    printf '; autospawn = yes\n' >"$(etc stalled)/client.conf"
    stall stalled /etc/pulse/client.conf.d
fi

mkdir -p "$scratch/inventory/group_vars" "$scratch/inventory/host_vars" "$scratch/home"
{
    echo "server ansible_host=$scratch/server/root"
    echo "[desktops]"
    for host in $hosts; do echo "$host ansible_host=$scratch/$host/root"; done |
        sed -e 's|^oldkernel .*|& ansible_python_interpreter=/usr/local/bin/python3-linux-5.10|' \
            -e "s|^nocap .*|& ansible_chroot_exe=$scratch/contained|" \
            -e "s|^seccomp .*|& ansible_chroot_exe=$scratch/contained-seccomp|"
    echo "[pulse_autospawn_off:children]"
    echo "desktops"
    echo "[all:vars]"
    echo "ansible_connection=community.general.chroot"
    echo "ansible_python_interpreter=/usr/bin/python3"
} >"$scratch/inventory/hosts"
echo "pulse_autospawn_off_deb: $deb" >"$scratch/inventory/group_vars/desktops.yml"
echo 'pulse_autospawn_off_deb: ""' >"$scratch/inventory/host_vars/missing.yml"
echo "pulse_autospawn_off_binary: $binary" >"$scratch/inventory/host_vars/contradicts.yml"
printf 'pulse_autospawn_off_deb: ""\npulse_autospawn_off_binary: %s\n' "$binary" \
    >"$scratch/inventory/host_vars/noexec.yml"
echo "pulse_autospawn_off_strict_check: true" >"$scratch/inventory/host_vars/strict.yml"
echo "pulse_autospawn_off_check_timeout: 2" >"$scratch/inventory/host_vars/stalled.yml"
echo "pulse_autospawn_off_check_timeout: 0" >"$scratch/inventory/host_vars/zero.yml"
export HOME=$scratch/home ANSIBLE_LOCAL_TEMP=$scratch/home/local ANSIBLE_NOCOLOR=1
export ANSIBLE_FORKS=20 ANSIBLE_PIPELINING=1 ANSIBLE_COLLECTIONS_PATH=$scratch/collections
export ANSIBLE_COLLECTIONS_PATHS=$ANSIBLE_COLLECTIONS_PATH # before ansible-core 2.10's name
# Installed as the README says, from the tarball that ansible-galaxy builds (Debian 11's ansible
# 2.10 installs no collection from a directory).
ansible-galaxy collection build --output-path "$scratch" "$source_dir/ansible" >/dev/null
ansible-galaxy collection install -p "$scratch/collections" "$scratch"/pulse_autospawn_off-fleet-*.tar.gz >/dev/null
# By its name, as the README runs it.
playbook=pulse_autospawn_off.fleet.switch_off

# Runs the play; with the json callback, prints "host outcome changes…" (the outcome: failed,
# "failed" only where a failed install claims none; else changed where the tool's task says it
# changed a file, ok, or skipped where it cannot predict), writes "host message" of each failure
# to $scratch/messages, "host skipped-tasks" to $scratch/skips and the recap as users read it to
# $scratch/recap.
play() {
    ansible-playbook -i "$scratch/inventory/hosts" -e ansible_become=false "$@" "$playbook" \
        >"$scratch/play.json" || true
    python3 - "$scratch" <<'PY'
import json, sys
scratch = sys.argv[1]
play = json.load(open(scratch + "/play.json"))
hosts = {}
for task in play["plays"][0]["tasks"] if play["plays"] else ():
    for host, result in task["hosts"].items():
        seen = hosts.setdefault(host, {"outcome": "none", "changes": [], "msg": "", "skips": 0})
        seen["skips"] += bool(result.get("skipped"))
        if seen["outcome"] == "failed":
            continue
        if result.get("failed"):
            claims = "cannot be installed" in result.get("msg", "") and (
                result.get("changed") or "installed" in result)
            seen.update(outcome="failed-but-installed" if claims else "failed",
                        msg=result.get("msg", ""))
        elif task["task"]["name"].endswith(": Switch autospawn off, or undo it"):
            seen.update(outcome="skipped" if result.get("cannot_predict") else
                        "changed" if result.get("changes") else "ok",
                        changes=result.get("changes", []))
with open(scratch + "/messages", "w") as messages, open(scratch + "/skips", "w") as skips:
    for host, seen in sorted(hosts.items()):
        print(host, seen["outcome"], *seen["changes"])
        print(host, seen["msg"].replace(" ", "_").replace("\n", "_"), file=messages)
        if seen["outcome"] != "failed":
            print(host, seen["skips"], file=skips)
with open(scratch + "/recap", "w") as recap:
    for host, stats in sorted(play["stats"].items()):
        print(host, *(f"{key}={stats[key]}" for key in ("ok", "changed", "failures", "skipped")),
              file=recap)
PY
}
json_play() { ANSIBLE_STDOUT_CALLBACK=json play "$@"; }
fail() { printf '%s\n' "$@" >&2; cat "$scratch/play.json" >&2; exit 1; }
expect() { # what the play printed, then what was expected
    [ "$1" = "$2" ] || fail "expected:" "$2" "the play reported:" "$1"
    echo "$3:" $(echo "$1" | tr '\n' ',')
}
# Each failure says why, in the words of the table's last column.
expect_messages() { # the table's column of this run
    join <(column "$1") <(column 5) | while read -r host outcome why; do
        [ "$outcome" != failed ] || grep -q "^$host .*$why" "$scratch/messages" ||
            fail "$host: no '$why' in: $(grep "^$host " "$scratch/messages")"
    done
}
# What each host holds that a run could change: its /etc and /run, and the files the plays
# wrote elsewhere (the overlay's upper layer; its directories are copies made to hold them), but
# Ansible's own, and nothing of the hung mounts (not even a look at them, which would hang).
state() {
    local hung
    for host in $hosts server; do
        hung=root/run/user
        [ "$host" != stalled ] || hung=root/etc/pulse
        (cd "$scratch/$host" && find root/etc root/run root/var/cache/apt root/srv upper \
            -path "$hung" -prune -o -path 'upper*/root/.ansible' -prune -o \
            -path 'upper/*' -type d -o -printf '%p %y %m %U %G %l\n' | sort &&
            find root/etc root/run root/srv -path "$hung" -prune -o -type f -exec md5sum {} + |
            sort -k2) | sed "s|^|$host |"
    done
}
# The paths under /etc that differ between two states of one host.
changed_paths() {
    { diff <(grep "^$1 " "$2") <(grep "^$1 " "$3") || true; } |
        awk '/^[<>]/ { for (i = 3; i <= NF; i++) if ($i ~ /^root\/etc\//) print substr($i, 5) }' |
        sort -u
}

# Check mode: each host as the real run will report it, with --diff what would change; nothing
# on any host changes, and a second run predicts the same.
state >"$scratch/fresh"
start=$(date +%s)
# As users read it, on the hosts whose lines are looked for (every host costs seconds).
ANSIBLE_STDOUT_CALLBACK=default ansible-playbook -i "$scratch/inventory/hosts" -e ansible_become=false \
    --check --diff --limit changed,rewrites,linked,seccomp,stalled "$playbook" 2>&1 | tee "$scratch/check.txt" || true
echo "check mode took $(($(date +%s) - start)) s"
look_for() { grep -q -- "$1" "$scratch/check.txt" || fail "check mode printed no line '$1'"; }
look_for '^+++ after: /etc/pulse/client.conf.d/99-pulse-autospawn-off.conf'
look_for '^+pulseaudio.socket -> /dev/null$'
look_for '^+pulse-autospawn-off (' # what apt-get would install
look_for '^\[WARNING\]: cannot predict host linked: /etc/pulse leads to /srv/pulse'
look_for '^\[WARNING\]: cannot predict host seccomp: no mount namespace'
[ ! -d "$scratch/stalled" ] || look_for '^\[WARNING\]: cannot predict host stalled: the dry run did not end'
predicted=$(json_play --check --diff)
expect "$(echo "$predicted" | cut -d' ' -f1,2)" "$(column 2)" "check mode"
expect_messages 2
# Without the install's tag, the real run would find no tool: neither may check mode.
expect "$(json_play --check --tags pulse_autospawn_off_switch_off --limit changed)" "changed failed" \
    "check mode without the install"
grep -q "^changed there_is_no_executable" "$scratch/messages" || fail "no missing executable said"
state >"$scratch/checked"
diff "$scratch/fresh" "$scratch/checked" || fail "check mode left the above on the hosts"
echo "$predicted"
rm "$mark" || fail "no dry run was made mount by mount"

# The real run: each predicted host as predicted, its /etc changed exactly where predicted, and
# --diff shows it.
real_play() { json_play --limit 'all:!stalled' "$@"; }
expect "$(real_play --diff | cut -d' ' -f1,2)" "$(column 3)" "first run"
grep -q '"after_header": "/etc/pulse/client.conf.d/99-pulse-autospawn-off.conf"' "$scratch/play.json" ||
    fail "the real run's --diff shows no new drop-in"
# Read before and after the run, where no dry run could be made too.
python3 -c 'import json, sys; sys.exit(not any(d.get("after_header") == "/etc/pulse/client.conf"
    for t in json.load(open(sys.argv[1]))["plays"][0]["tasks"]
    for d in t["hosts"].get("seccomp", {}).get("diff", [])))' "$scratch/play.json" ||
    fail "the real run's --diff shows no client.conf on the host 'seccomp'"
state >"$scratch/run"
echo "$predicted" | while read -r host outcome changes; do
    [ "$outcome" = changed ] || continue
    real=$(changed_paths "$host" "$scratch/checked" "$scratch/run")
    [ "$real" = "$(printf '%s\n' $changes | sort)" ] ||
        fail "$host: predicted changes: $changes" "real changes: $real"
done
expect "$(cat "$(etc changed)/client.conf")" "autospawn = no" "client.conf"
[ -x "$scratch/changed/root/usr/sbin/pulse-autospawn-off" ] || fail "the group's package is not installed"
cat "$scratch/recap"
# The same package, and nothing left for the tool to do: nothing changed, as a second run's
# recap must say (Molecule's idempotence check), and no host lists more than the one task it
# does not need (the undo).
expect "$(real_play --tags pulse_autospawn_off | cut -d' ' -f1,2)" "$(column 4)" "second run, by the role's tag"
expect_messages 4
expect "$(awk '$4 == "failures=0" && $3 != "changed=0"' "$scratch/recap")" "" "second run's recap"
expect "$(awk '$2 > 0' "$scratch/skips")" "" "second run's skipped tasks"
# As users read it: one line a host for each of the role's three tasks, and no warning (but
# ansible-core 2.14's own for every playbook of a collection).
ANSIBLE_STDOUT_CALLBACK=default ansible-playbook -i "$scratch/inventory/hosts" -e ansible_become=false \
    --limit changed,sysvinit,nocap "$playbook" >"$scratch/quiet.txt" 2>&1 || true
expect "$(grep -c '^TASK' "$scratch/quiet.txt") $(grep -c '^ok: \[' "$scratch/quiet.txt")$(grep -Ev '^(TASK .*|PLAY .*|ok: \[.*|[a-z0-9]+ +: ok=3 +changed=0 .*|\[WARNING\]: running playbook inside .*|)$' \
    "$scratch/quiet.txt" | sed 's/^/ and: /')" "3 9" "an idempotent run's task banners and lines of hosts, of $(wc -l <"$scratch/quiet.txt")"
# The undo's tag alone, without its variable, does nothing: refused.
expect "$(json_play --tags pulse_autospawn_off_undo --limit changed | cut -d' ' -f1,2)" "changed failed" "undo's tag alone"
grep -q "^changed .*undoes_only_with" "$scratch/messages" || fail "undo's tag alone: no reason said"
# No copy of the package left: only what the plays wrote counts, which the overlay's upper layer
# holds (the root's own /tmp shows this machine's too), and the chrooted host's own /tmp.
left=$(find "$scratch"/*/upper "$scratch/chrooted/root/tmp" -name '*pulse-autospawn-off*' \
    ! -path '*/usr/*' ! -path '*/var/lib/dpkg/*' ! -path '*/.ansible/*')
[ -z "$left" ] || fail "left on the hosts: $left"

# The undo gives the changed hosts' files back as they were, and then has nothing to do.
undo() { json_play -e pulse_autospawn_off_undo=true --tags pulse_autospawn_off_undo --limit changed,sysvinit "$@"; }
predicted_undo=$(undo --check --diff)
undone=$(undo)
expect "$undone" "$predicted_undo" "the undo as its check mode predicted"
state >"$scratch/undone"
echo "$undone" | while read -r host outcome changes; do
    real=$(changed_paths "$host" "$scratch/run" "$scratch/undone")
    [ "$real" = "$(printf '%s\n' $changes | grep ^/etc/ | sort)" ] ||
        fail "$host: the undo says it changed: $changes" "it changed: $real"
done
expect "$(cat "$(etc changed)/client.conf")" "; autospawn = yes" "undone client.conf"
expect "$(ls -A "$scratch/changed/root/etc/systemd/user")" "" "undone units"
expect "$(ls "$(etc sysvinit)/client.conf.d")" "01-enable-autospawn.conf" "undone drop-ins"
expect "$(awk '{ print $1, $3 }' "$scratch/recap")" "$(printf 'changed changed=1\nsysvinit changed=1')" "undo's recap"
undo >/dev/null
expect "$(awk '{ print $1, $3 }' "$scratch/recap")" "$(printf 'changed changed=0\nsysvinit changed=0')" "second undo's recap"
SCRIPT
