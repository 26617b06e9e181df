# -*- coding: utf-8 -*-
# The options that every module of the collection shares.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - Path of the C(velmora) program on the managed host.
      - Without it, C(velmora) is looked for on C(PATH).
    type: path
  tcp:
    description:
      - Reach the converters over TCP connections to these targets instead of by broadcast,
        each C(HOST[:PORT]) as C(velmora --tcp) takes it (port 1982 by default), ranges included
        where the installed C(velmora) accepts them.
      - Without it, velmora broadcasts on every local network of the managed host.
      - A target that cannot be reached fails the task, and C(unreachable_targets) lists it.
    type: list
    elements: str
requirements:
  - C(velmora) (package velmoragui) on the managed host.
notes:
  - The managed host is the machine on the converters' network (the site machine); the
    module runs C(velmora --json) there and reports what velmora says.
  - Each run of velmora is bounded by its own time-outs (about 1 s per request over TCP, 3 s by
    broadcast), so a silent converter fails the task instead of holding it.
  - The modules form the action group C(velmora.converters.velmora), so that C(module_defaults) can give
    I(executable) and I(tcp) once for every module of a play (C(group/velmora.converters.velmora)).
'''

    PASSWORD = r'''
options:
  password:
    description:
      - The current password of a protected converter.
      - It reaches velmora only through a file of mode 0600 in a private temporary directory,
        removed when velmora has ended; it never appears on a command line or in the result.
      - One line; a password with a line break is refused before anything is sent.
    type: str
'''
