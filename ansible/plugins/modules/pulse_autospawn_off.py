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
  - Installs C(pulse-autospawn-off) from a package or a binary when asked, then runs it. The
    host is C(changed) when the install or the tool changed something, C(ok) when autospawn was
    off already or PulseAudio is not installed, and C(failed) on every other sentence of the
    tool.
  - In check mode nothing is installed or changed. A package's install is simulated with
    C(apt-get --simulate), so that a dependency the host cannot meet is predicted as the
    failure it will be. The tool then runs in a private mount namespace in which every mount is
    read-only but C(/etc) and C(/run), which are overlays whose changes go to a tmpfs that
    ends with the namespace; the mounts beneath the directories it writes in are overlaid as
    well, and the other mounts beneath C(/etc) and C(/run) are put back as they were. Without
    C(CAP_SYS_ADMIN) that namespace is made inside a user namespace of its own, where the
    kernel allows one. The host is reported as the real run will report it.
  - Where no such dry run can be made, or it does not end within I(timeout) seconds, the host
    is C(skipped), as a task that cannot run in check mode is, with a warning that names it
    and says why; with I(strict_check) it fails instead.
  - With I(undo), undoes instead what the tool did, as its manual says.
author: PACKAGE_MAINTAINER (@PACKAGE_MAINTAINER)
options:
  executable:
    description:
      - Where the tool is installed, or is to be installed from I(package) or I(binary). An
        absolute path.
    type: path
    default: /usr/sbin/pulse-autospawn-off
  package:
    description:
      - A C(.deb) of the tool, installed with C(apt-get install) unless its version is
        installed already. Missing dependencies come from the package lists the host has;
        they are not refreshed. An absolute path, on the host or with I(remote_src=false) on
        the controller.
    type: path
  binary:
    description:
      - A built binary of the tool, copied to I(executable) unless it is there already. An
        absolute path, on the host or with I(remote_src=false) on the controller.
    type: path
  remote_src:
    description:
      - Whether I(package) or I(binary) is on the host already. Without it, the action copies it
        from the controller to a temporary directory on the host, which it removes after the
        task.
    type: bool
    default: true
  install:
    description:
      - Install I(package) or I(binary) first. Without it, they are only where check mode
        takes the tool from, as the run would have installed it.
    type: bool
    default: true
  switch_off:
    description:
      - Run the tool. Without it, the module only installs.
    type: bool
    default: true
  undo:
    description:
      - Instead of installing and running the tool, remove its own drop-ins and its lock, take
        back the masks of C(pulseaudio.socket) and C(pulseaudio.service) (enabling a unit that
        then reads C(disabled)), and give C(client.conf) the stock C(; autospawn = yes) line
        back. In check mode, a unit still masked is not known to need enabling.
    type: bool
    default: false
  strict_check:
    description:
      - In check mode, fail a host whose outcome cannot be predicted, instead of skipping it.
    type: bool
    default: false
  timeout:
    description:
      - Seconds, above zero, that the dry run may take before the host is one that cannot be
        predicted. The tool itself gives up waiting for its lock after ten.
    type: int
    default: 20
attributes:
  action:
    description: An action plugin of the same name copies I(package) or I(binary) from the controller.
    support: full
  check_mode:
    description: Can run in check mode and say what it would change without changing it.
    support: partial
    details:
      - The tool runs over throw-away overlays of C(/etc) and C(/run), which needs root, overlayfs,
        and a mount namespace, made with C(CAP_SYS_ADMIN) or else in a user namespace.
      - A host where neither can be made (a chroot, or user namespaces refused, as in a default
        Docker container), or whose dry run does not end in time, is skipped with a warning
        that names it, or fails with I(strict_check).
  diff_mode:
    description: Returns details on what has changed, or would change in check mode.
    support: full
    details:
      - Every file in C(/etc/pulse), C(/etc/pulse/client.conf.d) and C(/etc/systemd/user) that
        changes or would change, read before and after the run; a file as a unified diff, a
        link as C(name -> target).
  platform:
    description: Target OS and distributions.
    platforms: debian
    support: full
    details:
      - Debian and Ubuntu, where C(apt-get) and C(dpkg) install the package.
requirements:
  - Python 3.8 or later on the host.
  - Root on the host (C(become)).
  - For I(package), C(dpkg-deb), C(dpkg-query) and C(apt-get).
  - For check mode, a Linux kernel with overlayfs and mount namespaces (in a user namespace,
    Linux 5.11 or later), and Python's C(ctypes).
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
- name: Install the tool's package from the controller and switch autospawn off
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    package: /srv/debs/pulse-autospawn-off_1.8.0_amd64.deb
    remote_src: false

- name: Switch autospawn off with the tool already installed
  pulse_autospawn_off.fleet.pulse_autospawn_off: {}

- name: Only install a package already on the host
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    package: /var/cache/pulse-autospawn-off_1.8.0_amd64.deb
    switch_off: false

- name: Copy a built binary to /usr/local/sbin and run it; fail a dry run that cannot predict
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    binary: /tmp/pulse-autospawn-off
    executable: /usr/local/sbin/pulse-autospawn-off
    strict_check: true

- name: Undo what the tool did
  pulse_autospawn_off.fleet.pulse_autospawn_off:
    undo: true
"""

RETURN = r"""
msg:
  description: The tool's sentence, why the host cannot be predicted, or what failed.
  type: str
  returned: always
  sample: Pulseaudio autostart is disabled. Please reboot the computer!
sentence:
  description: What the tool said (its last line), or in check mode would say.
  type: str
  returned: when the tool ran, or its dry run did
  sample: Pulseaudio autostart is disabled. Please reboot the computer!
changes:
  description: >-
    The paths in the directories the tool or the undo writes in that changed, or in check mode
    would change, sorted.
  type: list
  elements: str
  returned: when the tool ran, its dry run did, or the undo ran
  sample: [/etc/pulse/client.conf.d/99-pulse-autospawn-off.conf, /etc/systemd/user/pulseaudio.socket]
installed:
  description: The version of the package installed, or in check mode to be installed.
  type: str
  returned: when I(package) was installed, or in check mode would be
  sample: 1.8.0
cannot_predict:
  description: Why check mode could not say what the host would do.
  type: str
  returned: when check mode could not predict
  sample: the dry run did not end within 20 seconds (a mount that does not answer?)
rc:
  description: The tool's exit status.
  type: int
  returned: when the tool ran and failed
  sample: 0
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
import stat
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
CLONE_NEWUSER = 0x10000000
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
        if self.libc.unshare(CLONE_NEWNS) == -1:
            if ctypes.get_errno() != errno.EPERM:
                self.call(-1, "unshare")
            self.own_user_namespace()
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

    def own_user_namespace(self):
        """Without CAP_SYS_ADMIN, a mount namespace in a user namespace of its own, where every
        user and group is the one it is outside. A helper forked before, which keeps CAP_SETUID
        out here, maps them; the kernel refuses the namespace to a chroot and where it is
        denied (a seccomp filter, user.max_user_namespaces)."""
        go_read, go_write = os.pipe()
        me, helper = os.getpid(), os.fork()
        if helper == 0:
            status = 1
            try:
                os.close(go_write)
                if os.read(go_read, 1):
                    for name in ("uid_map", "gid_map"):
                        with open("/proc/self/" + name) as own:
                            ranges = [line.split() for line in own]
                        with open("/proc/%d/%s" % (me, name), "w") as theirs:
                            theirs.write("".join("%s %s %s\n" % (fields[0], fields[0], fields[2])
                                                 for fields in ranges))
                    status = 0
            finally:
                os._exit(status)
        os.close(go_read)
        try:
            if self.libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1:
                number = ctypes.get_errno()
                raise CannotPredict("no mount namespace without CAP_SYS_ADMIN, nor a user namespace"
                                    " to make one in (%s)" % os.strerror(number))
            os.write(go_write, b"1")
        finally:
            os.close(go_write)
            mapped = os.waitpid(helper, 0)[1] == 0
        if not mapped:
            raise CannotPredict("cannot map the users of a user namespace")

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
            try:
                ns.mount(plan["root"] + child, inside, None, MS_MOVE)
            except OSError as error:
                if error.errno != errno.EINVAL:  # locked to its place in a user namespace
                    raise
                ns.mount(plan["root"] + child, inside, None, MS_BIND | MS_REC)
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
    scratch = tempfile.mkdtemp(prefix=".pulse-autospawn-off")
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


ABSENT = {"state": "absent"}
OWN_DROP_INS = ("/etc/pulse/client.conf.d/99-pulse-autospawn-off.conf",
                "/etc/pulse/client.conf.d/zz-pulse-autospawn-off.conf")
CLIENT_CONF = "/etc/pulse/client.conf"
UNITS = ("pulseaudio.socket", "pulseaudio.service")


def on_host(path):
    """What stands at path now, and the text a reader gets there."""
    try:
        info = os.lstat(path)
    except OSError:
        return ABSENT, ""
    if stat.S_ISLNK(info.st_mode):
        return {"state": "link", "src": os.readlink(path)}, ""
    kind = "file" if stat.S_ISREG(info.st_mode) else "directory" if stat.S_ISDIR(
        info.st_mode) else "other"
    state = {"state": kind, "mode": "%04o" % (info.st_mode & 0o7777), "owner": info.st_uid,
             "group": info.st_gid}
    if kind != "file":
        return state, ""
    try:
        with open(path, "rb") as current:
            return state, current.read().decode("utf-8", "replace")
    except OSError:
        return state, ""


def watched(path):
    """Whether path is in a directory that the tool or the undo writes in, or is one; the
    undo's units enabled again are linked in the .wants directories of /etc/systemd/user."""
    parent = os.path.dirname(path)
    return (path in WORK_DIRECTORIES or parent in WORK_DIRECTORIES or
            parent.endswith(".wants") and os.path.dirname(parent) == "/etc/systemd/user")


def snapshot(lock=False):
    """{path: (state, text)} of the watched directories and of what stands in them, and of the
    lock that the undo removes (the tool's run leaves it)."""
    seen, directories = {LOCK: on_host(LOCK)} if lock else {}, list(WORK_DIRECTORIES)
    while directories:
        directory = directories.pop()
        seen[directory] = on_host(directory)
        try:
            names = os.listdir(directory)
        except OSError:
            continue
        for name in names:
            path = os.path.join(directory, name)
            seen[path] = on_host(path)
            if directory == "/etc/systemd/user" and name.endswith(".wants"):
                directories.append(path)
    return seen


def in_archive(upper, member):
    """What the dry run left at a member's path, and its text."""
    if member.ischr() and member.devmajor == 0 and member.devminor == 0:
        return ABSENT, ""  # overlayfs's mark of a removal
    if member.issym():
        return {"state": "link", "src": member.linkname}, ""
    kind = "file" if member.isfile() else "directory" if member.isdir() else "other"
    state = {"state": kind, "mode": "%04o" % member.mode, "owner": member.uid,
             "group": member.gid}
    if kind != "file":
        return state, ""
    return state, upper.extractfile(member).read().decode("utf-8", "replace")


def predicted(before, archive):
    """The watched paths as the dry run left them. The overlays hold a directory reached
    through a link by where it really is: it is named as the real run reads it."""
    after, names = dict(before), dict((os.path.realpath(directory), directory)
                                      for directory in WORK_DIRECTORIES)
    with tarfile.open(fileobj=io.BytesIO(archive)) as upper:
        for member in upper.getmembers():
            parent, name = os.path.split("/" + member.name)
            path = os.path.join(names.get(parent, parent), name)
            if watched(path):
                after[path] = in_archive(upper, member)
    return after


def changed_paths(before, after):
    return sorted(path for path in set(before) | set(after)
                  if before.get(path, (ABSENT, "")) != after.get(path, (ABSENT, "")))


def described(name, state):
    """A line for what stands at a name, but a file's text: a link as "name -> target"."""
    if state["state"] == "absent":
        return ""
    if state["state"] == "link":
        return "%s -> %s\n" % (name, state["src"])
    return "%s (%s %s, owner %s:%s)\n" % (name, state["state"], state["mode"], state["owner"],
                                          state["group"])


def diffs(before, after):
    """A unified diff of each file whose text changed, and one of each directory for what
    else changed in it, one line a path."""
    shown, listings = [], {}
    for path in changed_paths(before, after):
        (old, old_text), (new, new_text) = before.get(path, (ABSENT, "")), after.get(
            path, (ABSENT, ""))
        if old_text != new_text:
            shown.append({"before_header": path + (" (absent)" if old == ABSENT else ""),
                          "after_header": path + (" (absent)" if new == ABSENT else ""),
                          "before": old_text, "after": new_text})
            # A file made or removed says so in its header; its owner and mode are the rule's.
            if ABSENT in (old, new):
                continue
        if old != new:
            lines = listings.setdefault(os.path.dirname(path), ([], []))
            lines[0].append(described(os.path.basename(path), old))
            lines[1].append(described(os.path.basename(path), new))
    for directory, (old_lines, new_lines) in sorted(listings.items()):
        shown.append({"before_header": directory, "after_header": directory,
                      "before": "".join(old_lines), "after": "".join(new_lines)})
    return shown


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
    # The simulation first, in real runs too, so that the diff shows what else apt-get installs
    # from the package lists the host has. Without its caches and its planner's log, it leaves
    # nothing on the host.
    simulated = apt_get(module, result, "--simulate", "-o", "Dir::Cache::pkgcache=", "-o",
                        "Dir::Cache::srcpkgcache=", "-o", "Dir::Log::Planner=/dev/null")
    if not module.check_mode:
        apt_get(module, result)
    old = status[-1] if status[1:3] == ["ok", "installed"] else ""
    result["diff"].append({"before_header": "package " + PACKAGE, "after_header": "apt-get install",
                           "before": old + "\n" if old else "",
                           "after": "".join(line[5:] + "\n" for line in simulated.splitlines()
                                            if line.startswith("Inst "))})
    result.update(changed=True, installed=version)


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
    before = "sha1 %s\n" % module.sha1(executable) if os.path.isfile(executable) else ""
    if not module.check_mode:
        # A copy beside it, complete and executable before it takes the name.
        handle, copy = tempfile.mkstemp(dir=os.path.dirname(executable),
                                        prefix=".pulse-autospawn-off")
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
    result["diff"].append({"before_header": executable, "after_header": executable,
                           "before": before, "after": "sha1 %s\n" % module.sha1(binary)})
    result["changed"] = True


def undo(module, before):
    """Undoes what the tool did, as its manual says; in check mode, the watched paths as that
    would leave them, else None. Systemd's answers are diffs of their own."""
    after, shown = dict(before), []
    # A mask is a link to /dev/null or an empty file; systemctl --global unmask removes both.
    masks = ["/etc/systemd/user/" + unit for unit in UNITS]
    for path in OWN_DROP_INS + (LOCK,) + tuple(masks):
        state, text = before.get(path, (ABSENT, ""))
        if state == ABSENT or path in masks and not (
                state == {"state": "link", "src": "/dev/null"} or state["state"] == "file" and
                not text):
            continue
        after[path] = (ABSENT, "")
        if not module.check_mode:
            os.unlink(path)
    state, text = before.get(CLIENT_CONF, (ABSENT, ""))
    if state["state"] == "file":
        with open(CLIENT_CONF, "rb") as current:
            old = current.read()
        new = re.sub(rb"(?m)^autospawn = no$", b"; autospawn = yes", old)
        after[CLIENT_CONF] = (state, new.decode("utf-8", "replace"))
        if new != old and not module.check_mode:
            handle, copy = tempfile.mkstemp(dir=os.path.dirname(CLIENT_CONF), prefix=".client.conf")
            with os.fdopen(handle, "wb") as target:
                target.write(new)
            module.atomic_move(copy, CLIENT_CONF)
    # Installing pulseaudio while its units were masked made no links to start them, so that
    # without their masks they read "disabled": enable them as the package would have. Check
    # mode sees only the units unmasked already.
    systemctl = module.get_bin_path("systemctl")
    for unit in UNITS if systemctl else ():
        said = module.run_command([systemctl, "--global", "is-enabled", unit])[1].strip()
        if said != "disabled":
            continue
        if not module.check_mode:
            module.run_command([systemctl, "--global", "enable", unit], check_rc=True)
        shown.append({"before_header": "systemctl --global is-enabled " + unit,
                      "after_header": "systemctl --global enable " + unit,
                      "before": "disabled\n", "after": "enabled\n"})
    return (after if module.check_mode else snapshot(lock=True)), shown


def the_tool(module, scratch):
    """The executable that runs: in check mode, the one the run would install."""
    executable, package = module.params["executable"], module.params["package"]
    if module.check_mode and package and module.params["install"]:
        unpacked = os.path.join(scratch, "package")
        unpack = module.run_command(["dpkg-deb", "-x", package, unpacked])
        if unpack[0] != 0:
            module.fail_json(msg="cannot unpack %s: %s" % (package, unpack[2].strip()))
        executable = unpacked + executable
    elif module.check_mode and module.params["binary"] and module.params["install"]:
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
                       "remote_src": {"type": "bool", "default": True},
                       "install": {"type": "bool", "default": True},
                       "switch_off": {"type": "bool", "default": True},
                       "undo": {"type": "bool", "default": False},
                       "strict_check": {"type": "bool", "default": False},
                       "timeout": {"type": "int", "default": 20}},
        mutually_exclusive=[("package", "binary")],
        supports_check_mode=True)
    params, result = module.params, {"changed": False, "diff": []}
    if params["timeout"] <= 0:
        module.fail_json(msg="timeout must be above zero, not %d" % params["timeout"], **result)
    for name in ("executable", "package", "binary"):
        if params[name] is not None and not os.path.isabs(params[name]):
            module.fail_json(msg="%s must be an absolute path, not %s" % (name, params[name]),
                             **result)
    if os.geteuid() != 0:
        module.fail_json(msg="the tool must run as root (become: true)", **result)
    if params["undo"]:
        before = snapshot(lock=True)
        try:
            after, systemd = undo(module, before)
        except OSError as error:
            module.fail_json(msg="cannot undo: %s" % error, **result)
        report(module, result, before, after, systemd)
        module.exit_json(msg="undone" if result["changed"] else "nothing to undo", **result)
    if params["install"] and params["package"]:
        install_package(module, result)
    elif params["install"] and params["binary"]:
        install_binary(module, result)
    if not params["switch_off"]:
        module.exit_json(msg="installed" if result["changed"] else "installed already", **result)
    # Where only this run looks, not beneath Ansible's remote_tmp, which with pipelining
    # AnsibleModule would make and warn of.
    scratch = tempfile.mkdtemp(prefix=".pulse-autospawn-off")
    try:
        tool = the_tool(module, scratch)
        rc, err = 0, ""
        if module.check_mode:
            try:
                words, archive = dry_run(module, tool, params["timeout"])
            except CannotPredict as why:
                cannot = "cannot predict: %s" % why
                if params["strict_check"]:
                    module.fail_json(msg=cannot, cannot_predict=str(why), **result)
                module.exit_json(skipped=True, msg=cannot, cannot_predict=str(why), **result)
            said, before = sentence_of(words), snapshot()
            after = predicted(before, archive)
        else:
            before = snapshot()
            rc, out, err = module.run_command([tool])
            said, after = sentence_of(out), snapshot()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    changed, failed = judge(said)
    result.update(changed=result["changed"] or changed, sentence=said)
    report(module, result, before, after, [])
    if failed or rc != 0:
        module.fail_json(msg=said or err.strip() or "no sentence", rc=rc, **result)
    module.exit_json(msg=said, **result)


def report(module, result, before, after, more):
    """The changes, and with --diff how each path changed."""
    result["changes"] = changed_paths(before, after)
    result["changed"] = result["changed"] or bool(more) or (
        module.params["undo"] and bool(result["changes"]))
    if module._diff:
        result["diff"].extend(diffs(before, after) + more)


if __name__ == "__main__":
    main()
