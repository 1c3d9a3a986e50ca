#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright: (c) 2026, PACKAGE_MAINTAINER
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
module: pulse_autospawn_off
short_description: Switch off PulseAudio's automatic start for every user, or predict what that would change
description:
  - Installs C(pulse-autospawn-off) from a package or a binary on the host when asked, then runs
    it. The host is C(changed) when the install or the tool changed something, C(ok) when
    autospawn was off already or PulseAudio is not installed, and C(failed) on every other
    sentence of the tool.
  - In check mode nothing is installed or changed. A package's install is simulated with
    C(apt-get --simulate), so that a dependency the host cannot meet is predicted as the
    failure it will be. The tool then runs in a private mount namespace in which every mount is
    read-only but C(/etc) and C(/run), which are overlays whose changes go to a tmpfs that
    ends with the namespace; the mounts beneath the directories it writes in are overlaid as
    well, and the other mounts beneath C(/etc) and C(/run) are put back as they were. The host
    is reported as the real run will report it.
  - Where no such dry run can be made, or it does not end within O(timeout) seconds, the host
    is reported as C(ok) with a warning that starts with C(cannot predict), or fails with
    O(strict_check).
author: PACKAGE_MAINTAINER (@PACKAGE_MAINTAINER)
options:
  executable:
    description:
      - Where the tool is installed, or is to be installed from O(package) or O(binary).
    type: path
    default: /usr/sbin/pulse-autospawn-off
  package:
    description:
      - A C(.deb) of the tool on the host, installed with C(apt-get install) unless its version
        is installed already. Missing dependencies come from the package lists the host has;
        they are not refreshed.
    type: path
  binary:
    description:
      - A built binary of the tool on the host, copied to O(executable) unless it is there
        already.
    type: path
  install:
    description:
      - Install O(package) or O(binary) first. Without it, they are only where check mode
        takes the tool from, as the run would have installed it.
    type: bool
    default: true
  switch_off:
    description:
      - Run the tool. Without it, the module only installs.
    type: bool
    default: true
  strict_check:
    description:
      - In check mode, fail a host whose outcome cannot be predicted, instead of warning.
    type: bool
    default: false
  timeout:
    description:
      - Seconds that the dry run may take before the host is one that cannot be predicted. The
        tool itself gives up waiting for its lock after ten.
    type: int
    default: 20
attributes:
  check_mode:
    description: Can run in check mode and say what it would change without changing it.
    support: full
    details:
      - The tool runs over throw-away overlays of C(/etc) and C(/run), which needs root, mount
        namespaces and overlayfs on the host.
  diff_mode:
    description: Returns details on what has changed, or would change in check mode.
    support: full
    details:
      - Every file that would be rewritten or made, and every unit that would be masked. In a
        real run the same paths, as they were and as they are after it.
  platform:
    description: Target OS and distributions.
    platforms: debian
    support: full
    details:
      - Debian and Ubuntu, where C(apt-get) and C(dpkg) install the package.
requirements:
  - Python 3.8 or later on the host.
  - Root on the host (C(become)).
  - For O(package), C(dpkg-deb), C(dpkg-query) and C(apt-get).
  - For check mode, a Linux kernel with mount namespaces and overlayfs, and Python's C(ctypes).
notes:
  - The tool always exits 0; its one sentence decides the outcome.
  - Run C(systemctl --global is-enabled pulseaudio.socket pulseaudio.service) on a host to see
    the masks; reboot, or have every user log in again, for the setting to reach the sessions.
seealso:
  - name: pulse-autospawn-off(8)
    description: The tool's manual, installed with its package.
    link: https://manpages.debian.org/pulse-autospawn-off
"""

EXAMPLES = r"""
- name: Install the tool's package and switch autospawn off
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    package: /tmp/pulse-autospawn-off_1.8.0_amd64.deb

- name: Switch autospawn off with the tool already installed
  pulse_autospawn_off.fleet.pulse_autospawn_off: {}

- name: Only install the package
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    package: /tmp/pulse-autospawn-off_1.8.0_amd64.deb
    switch_off: false

- name: Copy a built binary to /usr/local/sbin and run it; fail a dry run that cannot predict
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    binary: /tmp/pulse-autospawn-off
    executable: /usr/local/sbin/pulse-autospawn-off
    strict_check: true
"""

RETURN = r"""
sentence:
  description: What the tool said (its last line), or in check mode would say.
  type: str
  returned: when the tool ran
  sample: Pulseaudio autostart is disabled. Please reboot the computer!
changes:
  description: The paths the tool changed, or in check mode would change, in order.
  type: list
  elements: str
  returned: when predicted
  sample: [/etc/pulse/client.conf.d/99-pulse-autospawn-off.conf, /etc/systemd/user/pulseaudio.socket]
installed:
  description: The version of the package installed, or in check mode to be installed.
  type: str
  returned: when O(package) was installed or would be
  sample: 1.8.0
cannot_predict:
  description: Why check mode could not say what the host would do.
  type: str
  returned: when check mode could not predict
  sample: the dry run did not end within 20 seconds (a mount that does not answer?)
"""

import ctypes
import errno
import filecmp
import io
import os
import re
import select
import shutil
import signal
import tarfile
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule

CHANGED = "Pulseaudio autostart is disabled. Please reboot the computer!"
OK = (
    "Pulseaudio autostart has been disabled before. It's all right.",
    "Pulseaudio is not installed. It's all right.",
)
# The tool writes only in these directories, where they really are, and its lock in /run.
WORK_DIRECTORIES = ("/etc/pulse", "/etc/pulse/client.conf.d", "/etc/systemd/user")
OVERLAID = ("/etc", "/run")
LOCK = "/run/pulse-autospawn-off.lock"
PACKAGE = "pulse-autospawn-off"

CLONE_NEWNS = 0x20000
MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_NOEXEC = 8
MS_REMOUNT = 32
MS_NOATIME = 1024
MS_NODIRATIME = 2048
MS_BIND = 4096
MS_MOVE = 8192
MS_REC = 16384
MS_PRIVATE = 1 << 18
MS_RELATIME = 1 << 21
MS_STRICTATIME = 1 << 24
MOUNT_FLAGS = {"ro": MS_RDONLY, "nosuid": MS_NOSUID, "nodev": MS_NODEV, "noexec": MS_NOEXEC,
               "noatime": MS_NOATIME, "nodiratime": MS_NODIRATIME, "relatime": MS_RELATIME,
               "strictatime": MS_STRICTATIME}
# mount_setattr(2), the same number on every architecture; Linux 5.12 and later.
SYS_MOUNT_SETATTR = 442
AT_FDCWD = -100
AT_RECURSIVE = 0x8000
MOUNT_ATTR_RDONLY = 1


class CannotPredict(Exception):
    pass


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def under(path, top):
    return path == top or path.startswith(top.rstrip("/") + "/")


def same_file(one, other):
    first, second = os.stat(one), os.stat(other)
    return (first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)


def mounts():
    """(mount point, its options and its file system's) of this namespace, shallowest first."""
    found = {}
    with open("/proc/self/mountinfo", "rb") as table:
        for line in table:
            fields = line.split()
            # Spaces, tabs, newlines and backslashes are written as octal escapes.
            point = os.fsdecode(re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]),
                                       fields[4]))
            found[point] = os.fsdecode(fields[5] + b"," + fields[-1]).split(",")
    return sorted(found.items(), key=lambda item: (item[0].count("/"), item[0]))


class Namespace(object):
    """A private mount namespace of this process, built with the kernel's calls alone."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)

    def call(self, result, what):
        if result == -1:
            number = ctypes.get_errno()
            raise OSError(number, "%s: %s" % (what, os.strerror(number)))

    def mount(self, source, target, fstype, flags, data=None):
        self.call(self.libc.mount(source and os.fsencode(source), os.fsencode(target),
                                  fstype and os.fsencode(fstype), ctypes.c_ulong(flags),
                                  data and os.fsencode(data)),
                  "mount %s" % target)

    def enter(self, scratch):
        """Unshares the mounts and makes every one private, so that nothing done here reaches
        the host. A root that is no mount point (a chroot) is left for the namespace's own
        root, made private there, and then taken again."""
        self.call(self.libc.unshare(CLONE_NEWNS), "unshare")
        try:
            self.mount(None, "/", None, MS_REC | MS_PRIVATE)
        except OSError as error:
            if error.errno != errno.EINVAL:
                raise
            top = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
            os.chroot(scratch)
            while not same_file(".", ".."):
                os.chdir("..")
            os.chroot(".")
            self.mount(None, "/", None, MS_REC | MS_PRIVATE)
            os.fchdir(top)
            os.chroot(".")
            os.close(top)

    def read_only(self, root):
        """Makes the tree at root read-only: at once where the kernel can, else mount by
        mount, with each one's own flags, without looking into any of them."""
        attr = MountAttr(MOUNT_ATTR_RDONLY, 0, 0, 0)
        done = self.libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_int(AT_FDCWD),
                                 os.fsencode(root), ctypes.c_uint(AT_RECURSIVE),
                                 ctypes.byref(attr), ctypes.c_size_t(ctypes.sizeof(attr)))
        if done == 0:
            return
        if ctypes.get_errno() not in (errno.ENOSYS, errno.EPERM):
            self.call(done, "mount_setattr %s" % root)
        for point, options in mounts():
            if not under(point, root):
                continue
            flags = sum(MOUNT_FLAGS.get(option, 0) for option in set(options))
            try:
                self.mount(None, point, None, MS_REMOUNT | MS_BIND | MS_RDONLY | flags)
            except OSError as error:
                if error.errno != errno.EINVAL:  # hidden beneath a later mount
                    raise


def escaped(path):
    return re.sub(r"([\\:,])", r"\\\1", path)


def overlay(ns, point, target, plan, layers):
    """Mounts at target an overlay of point with its upper layer in layers, and puts back on
    it what was mounted beneath point: overlaid too where plan says so, else as it was."""
    index = len(plan["layers"])
    upper = os.path.join(layers, str(index))
    merged = upper + ".merged"
    for directory in (upper, upper + ".work", merged):
        os.mkdir(directory)
    plan["layers"].append((upper, point))
    try:
        ns.mount("overlay", merged, "overlay", 0, "lowerdir=%s,upperdir=%s,workdir=%s"
                 % (escaped(point), escaped(upper), escaped(upper + ".work")))
    except OSError as error:
        raise CannotPredict("cannot mount an overlay of %s (%s)" % (point, error.strerror))
    for child in plan["children"].get(point, ()):
        inside = merged + child[len(point.rstrip("/")):]
        if child in plan["overlaid"]:
            overlay(ns, child, inside, plan, layers)
        else:
            ns.mount(plan["root"] + child, inside, None, MS_MOVE)
    ns.mount(merged, target, None, MS_MOVE)


def plan_overlays(points, root):
    """Which mounts to overlay: /etc and /run, and those beneath them that hold a directory
    the tool writes in; and each mount's children."""
    targets = [os.path.realpath(directory) for directory in WORK_DIRECTORIES]
    for directory, target in zip(WORK_DIRECTORIES, targets):
        if not any(under(target, top) for top in OVERLAID):
            raise CannotPredict("%s leads to %s, outside %s"
                                % (directory, target, " and ".join(OVERLAID)))
    options = dict(points)
    names = list(options)
    overlaid = set(OVERLAID) | set(
        point for point in names if any(under(point, top) for top in OVERLAID) and
        any(under(target, point) for target in targets))
    # What the real run cannot write (a read-only bind, a file system remounted read-only
    # after an error), the dry run does not overlay either.
    read_only = set(point for point in overlaid if "ro" in options[
        max((name for name in names if under(point, name)), key=len)])
    for point in read_only:
        beneath = [other for other in overlaid - read_only if under(other, point)]
        if beneath:
            raise CannotPredict("%s is writable beneath the read-only %s" % (beneath[0], point))
    overlaid -= read_only
    tops, children = set(names) | overlaid, {}
    for point in names:
        parents = [other for other in tops if other != point and under(point, other)]
        if parents:
            children.setdefault(max(parents, key=len), []).append(point)
    return {"overlaid": overlaid, "children": children, "root": root, "layers": []}


def dry_run_here(scratch, tool, out):
    """In a forked child: runs the tool over overlays, and writes its words, a form feed and a
    tar of what it changed to out."""
    ns = Namespace()
    ns.enter(scratch)
    points = mounts()
    root, layers = os.path.join(scratch, "root"), os.path.join(scratch, "layers")
    plan = plan_overlays(points, root)
    ns.mount("/", root, None, MS_BIND | MS_REC)
    ns.read_only(root)
    ns.mount("tmpfs", layers, "tmpfs", 0, "mode=0700")
    for top in OVERLAID:
        if os.path.isdir(top) and top in plan["overlaid"]:
            overlay(ns, top, root + top, plan, layers)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            # Run from memory, as the installed tool would run: the copy may be on a noexec
            # mount (/tmp). Standard input is already /dev/null.
            program = os.memfd_create(PACKAGE)
            with open(tool, "rb") as source, open(program, "wb", closefd=False) as copy:
                shutil.copyfileobj(source, copy)
            os.chroot(root)
            os.chdir("/")
            os.dup2(write_end, 1)
            os.execve(program, [PACKAGE], os.environ)
        finally:
            os._exit(127)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as said:
        words = said.read()
    os.waitpid(pid, 0)
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w") as tar:
        for upper, point in plan["layers"]:
            tar.add(upper, arcname=point.lstrip("/"))
    out.write(words + b"\f" + archive.getvalue())


def dry_run(module, tool, timeout):
    """The tool's words and a tar of what it changed, from a run in a forked child that is
    killed at the deadline."""
    scratch = tempfile.mkdtemp(dir=module.tmpdir)
    for directory in ("root", "layers"):
        os.mkdir(os.path.join(scratch, directory))
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 3
        try:
            os.setpgid(0, 0)
            os.close(read_end)
            # Nothing of the module's output is held here, so that a child that cannot be
            # killed (stuck in a file system) does not hold up the task.
            null = os.open(os.devnull, os.O_RDWR)
            for standard in (0, 1, 2):
                os.dup2(null, standard)
            with os.fdopen(write_end, "wb") as out:
                try:
                    dry_run_here(scratch, tool, out)
                    status = 0
                except CannotPredict as why:
                    out.write(str(why).encode())
                except OSError as error:
                    out.write(("%s" % error).encode())
        finally:
            os._exit(status)
    os.close(write_end)
    try:
        os.setpgid(pid, pid)  # before the deadline can come, as the child does itself
    except OSError:
        pass
    data, deadline, finished = b"", time.time() + timeout, False
    try:
        while not finished:
            ready = select.select([read_end], [], [], max(0, deadline - time.time()))[0]
            if not ready:
                break
            chunk = os.read(read_end, 65536)
            data += chunk
            finished = not chunk
    finally:
        os.close(read_end)
    if not finished:
        os.killpg(pid, signal.SIGKILL)
    status, until = None, time.time() + 5  # one killed in a hung mount may take a moment
    while status is None and time.time() < until:
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = code
        else:
            time.sleep(0.1)
    shutil.rmtree(scratch, ignore_errors=True)
    if not finished:
        raise CannotPredict("the dry run did not end within %d seconds (a mount that does not"
                            " answer?)" % timeout)
    if status != 0:
        raise CannotPredict(data.decode("utf-8", "replace") or "the dry run failed")
    words, archive = data.split(b"\f", 1) if b"\f" in data else (data, b"")
    return words.decode("utf-8", "replace"), archive


def sentence_of(output):
    lines = [line for line in output.splitlines() if line]
    return lines[-1] if lines else ""


def judge(sentence):
    """changed, failed"""
    if sentence == CHANGED:
        return True, False
    return False, sentence not in OK


def on_host(path):
    """What is at path now, as a diff shows it, and the text a reader gets there."""
    try:
        info = os.lstat(path)
    except OSError:
        return {"path": path, "state": "absent"}, ""
    if os.path.islink(path):
        return {"path": path, "state": "link", "src": os.readlink(path)}, ""
    if os.path.isdir(path):
        return {"path": path, "state": "directory", "mode": "%04o" % (info.st_mode & 0o7777),
                "owner": info.st_uid, "group": info.st_gid}, ""
    try:
        with open(path, "rb") as current:
            text = current.read().decode("utf-8", "replace")
    except OSError:
        text = ""
    return {"path": path, "state": "file", "mode": "%04o" % (info.st_mode & 0o7777),
            "owner": info.st_uid, "group": info.st_gid}, text


def in_archive(upper, member):
    """What the dry run left at a path, as a diff shows it, and its text."""
    path = "/" + member.name
    if member.ischr() and member.devmajor == 0 and member.devminor == 0:
        return {"path": path, "state": "absent"}, ""  # overlayfs's mark of a removal
    if member.issym():
        return {"path": path, "state": "link", "src": member.linkname}, ""
    state = {"path": path, "state": "directory" if member.isdir() else "file",
             "mode": "%04o" % member.mode, "owner": member.uid, "group": member.gid}
    if not member.isfile():
        return state, ""
    return state, upper.extractfile(member).read().decode("utf-8", "replace")


def diffs_of(path, before, after):
    """The diffs that show a change of path from before to after, each (state, text)."""
    (old, old_text), (new, new_text) = before, after
    diffs = []
    if old_text != new_text:
        header = path + (" (absent)" if old["state"] == "absent" else "")
        diffs.append({"before_header": header, "after_header": path,
                      "before": old_text, "after": new_text})
    # A new file's text says it all; its owner and mode are the tool's rule.
    if old != new and not (new["state"] == "file" and old["state"] == "absent"):
        diffs.append({"before": old, "after": new})
    return diffs


def predicted_changes(archive):
    """The paths the dry run changed, each with what is there now and what it left there."""
    changes = []
    with tarfile.open(fileobj=io.BytesIO(archive)) as upper:
        for member in upper.getmembers():
            path = "/" + member.name
            if path in OVERLAID or path == LOCK:
                continue
            before, after = on_host(path), in_archive(upper, member)
            if member.isdir() and before[0]["state"] == "directory":
                continue  # copied up only to hold what changed inside it
            if before == after:
                continue  # opened for writing, left as it was
            changes.append((path, before, after))
    return changes


def install_package(module, result):
    """Installs the package unless its version is installed; in check mode simulates it."""
    package = module.params["package"]
    rc, version, err = module.run_command(["dpkg-deb", "--field", package, "Version"])
    if rc != 0:
        module.fail_json(msg="cannot read the package %s: %s" % (package, err.strip()), **result)
    version = version.strip()
    rc, installed, err = module.run_command(
        ["dpkg-query", "--show", "--showformat=${Status} ${Version}", PACKAGE])
    status = installed.split()
    if rc == 0 and status[1:] == ["ok", "installed", version]:  # held or not
        return
    result.update(changed=True, installed=version)
    # The simulation first, in real runs too, so that the diff shows what else apt-get installs
    # from the package lists the host has. Without its caches and its planner's log, it leaves
    # nothing on the host.
    simulated = apt_get(module, result, "--simulate", "-o", "Dir::Cache::pkgcache=", "-o",
                        "Dir::Cache::srcpkgcache=", "-o", "Dir::Log::Planner=/dev/null")
    old = status[-1] if status[1:3] == ["ok", "installed"] else ""
    result["diff"].append({"before_header": "package " + PACKAGE, "after_header": "apt-get install",
                           "before": old + "\n" if old else "",
                           "after": "".join(line[5:] + "\n" for line in simulated.splitlines()
                                            if line.startswith("Inst "))})
    if not module.check_mode:
        apt_get(module, result)


def apt_get(module, result, *options):
    """Installs the package, or with options simulates its install; apt-get's output."""
    argv = ["apt-get", "install"] + list(options) + ["--yes", "--no-install-recommends",
                                                     module.params["package"]]
    rc, out, err = module.run_command(argv, environ_update={"DEBIAN_FRONTEND": "noninteractive"})
    if rc != 0:
        lines = [line for line in (out + err).splitlines() if line.strip()]
        module.fail_json(msg="the package cannot be installed: " + " ".join(lines[-4:]),
                         **result)
    return out


def install_binary(module, result):
    """Copies the binary to the executable's path unless it is there already."""
    binary, executable = module.params["binary"], module.params["executable"]
    if not os.path.isfile(binary):
        module.fail_json(msg="there is no binary %s" % binary, **result)
    if os.path.isfile(executable) and filecmp.cmp(binary, executable, shallow=False):
        return
    result["changed"] = True
    result["diff"].append({"before_header": executable, "after_header": executable,
                           "before": "another binary\n" if os.path.exists(executable) else "",
                           "after": "the binary %s\n" % binary})
    if module.check_mode:
        return
    # A copy beside it, complete and executable before it takes the name.
    handle, copy = tempfile.mkstemp(dir=os.path.dirname(executable), prefix=".pulse-autospawn-off")
    try:
        with os.fdopen(handle, "wb") as target, open(binary, "rb") as source:
            shutil.copyfileobj(source, target)
            os.fchmod(target.fileno(), 0o755)
            target.flush()
            os.fsync(target.fileno())
        os.rename(copy, executable)
    except OSError as error:
        os.unlink(copy)
        module.fail_json(msg="cannot install %s: %s" % (executable, error), **result)


def the_tool(module, scratch):
    """The executable that runs: in check mode, the one the run would install."""
    executable, package = module.params["executable"], module.params["package"]
    if module.check_mode and package:
        unpacked = os.path.join(scratch, "package")
        unpack = module.run_command(["dpkg-deb", "-x", package, unpacked])
        if unpack[0] != 0:
            module.fail_json(msg="cannot unpack %s: %s" % (package, unpack[2].strip()))
        executable = unpacked + executable
    elif module.check_mode and module.params["binary"]:
        executable = module.params["binary"]
    # The dry run runs a copy from memory, which a noexec mount does not stop.
    runnable = os.path.isfile(executable) and (os.stat(executable).st_mode & 0o111
                                               if module.check_mode
                                               else os.access(executable, os.X_OK))
    if not runnable:
        module.fail_json(msg="there is no executable %s: give a package or a binary, or install"
                         " the tool" % executable)
    return executable


def main():
    module = AnsibleModule(
        argument_spec={"executable": {"type": "path", "default": "/usr/sbin/" + PACKAGE},
                       "package": {"type": "path"},
                       "binary": {"type": "path"},
                       "install": {"type": "bool", "default": True},
                       "switch_off": {"type": "bool", "default": True},
                       "strict_check": {"type": "bool", "default": False},
                       "timeout": {"type": "int", "default": 20}},
        mutually_exclusive=[("package", "binary")],
        supports_check_mode=True)
    result = {"changed": False, "diff": []}
    if os.geteuid() != 0:
        module.fail_json(msg="the tool must run as root (become: true)", **result)
    if module.params["install"] and module.params["package"]:
        install_package(module, result)
    elif module.params["install"] and module.params["binary"]:
        install_binary(module, result)
    if not module.params["switch_off"]:
        module.exit_json(**result)
    scratch = tempfile.mkdtemp(dir=module.tmpdir)
    try:
        tool = the_tool(module, scratch)
        words, changes, cannot = "", [], None
        if module.check_mode or module._diff:
            try:
                words, archive = dry_run(module, tool, module.params["timeout"])
                changes = predicted_changes(archive)
            except CannotPredict as why:
                cannot = "cannot predict: %s" % why
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if cannot and module.check_mode:
        if module.params["strict_check"]:
            module.fail_json(msg=cannot, cannot_predict=cannot, **result)
        module.warn(cannot)
        module.exit_json(msg=cannot, cannot_predict=cannot, **result)
    if cannot:
        module.warn("no diff: " + cannot)
    # The paths predicted, as they were before the run and as they are (or would be) after it.
    rc, err = 0, ""
    if module.check_mode:
        said = sentence_of(words)
    else:
        rc, out, err = module.run_command([tool])
        said = sentence_of(out)
        changes = [(path, old, on_host(path)) for path, old, predicted in changes]
    changed, failed = judge(said)
    if module.check_mode or changed:
        for path, old, new in changes:
            result["diff"].extend(diffs_of(path, old, new))
        result["changes"] = [path for path, old, new in changes]
    result.update(changed=result["changed"] or changed, sentence=said)
    if failed or rc != 0:
        module.fail_json(msg=said or err.strip() or "no sentence", rc=rc, **result)
    module.exit_json(msg=said, **result)


if __name__ == "__main__":
    main()
