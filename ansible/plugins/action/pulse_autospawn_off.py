# -*- coding: utf-8 -*-

# Copyright: (c) 2026, PACKAGE_MAINTAINER
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

"""The module's controller side: copies its package or binary from the controller when asked,
and names each host that check mode cannot predict."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

display = Display()
NAMES = {"package": "pulse-autospawn-off.deb", "binary": "pulse-autospawn-off"}


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        given = [key for key in NAMES if args.get(key)]
        copied = bool(given) and not boolean(args.get("remote_src", True), strict=False)
        if copied:
            local = args[given[0]]
            if not os.path.isabs(local) or not os.path.isfile(local):
                result.update(failed=True, msg="%s must be a file's absolute path on the"
                              " controller, not %s" % (given[0], local))
                return result
        try:
            if copied:
                # Into Ansible's own temporary directory on the host, which goes with the task.
                remote = self._connection._shell.join_path(self._make_tmp_path(), NAMES[given[0]])
                self._transfer_file(local, remote)
                self._fixup_perms2((self._connection._shell.tmpdir, remote))
                args[given[0]] = remote
            result.update(self._execute_module(module_args=args, task_vars=task_vars))
        finally:
            if copied:
                self._remove_tmp_path(self._connection._shell.tmpdir)
        # Displayed here, since no callback shows a skipped task's warnings, and named, since
        # identical warnings are shown once only.
        if result.get("skipped") and result.get("cannot_predict"):
            host = (task_vars or {}).get("inventory_hostname")
            display.warning("cannot predict host %s: %s" % (host, result["cannot_predict"]))
        return result
