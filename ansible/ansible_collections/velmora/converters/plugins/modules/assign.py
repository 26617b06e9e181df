#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: assign
short_description: Give converters consecutive IP addresses
description:
  - Runs C(velmora assign), which gives the named converters, or every converter that shares its IP address
    with another, consecutive addresses from I(start) on with DHCP off, skipping addresses that other
    converters, the gateway or the name server hold, and resets each converter written.
  - A converter that already holds its new settings is left alone.
  - C(changed) when any converter was written (or, in check mode, would be).
  - A converter that fails or is not found fails the task, with velmora's message and each converter's result.
version_added: "1.0.0"
author: The VelmoraGUI developers
extends_documentation_fragment:
  - velmora.converters.common
  - velmora.converters.common.password
options:
  start:
    description:
      - The first address given; the next converter gets the next address.
    type: str
    required: true
  netmask:
    description: The net mask every converter gets; C(255.255.255.0) when not given.
    type: str
  gateway:
    description: The gateway every converter gets; without it each keeps its own.
    type: str
  dns:
    description: The name server every converter gets; without it each keeps its own.
    type: str
  devices:
    description:
      - The converters' IDs as C(velmora search) shows them, in the order the addresses are given.
      - Quoted texts (C("00042")); a number is refused, as YAML reads an unquoted C(00042) as the octal
        number 34, which may be another converter.
    type: list
    elements: raw
  duplicates:
    description:
      - Instead of I(devices), every converter found that shares its IP address with another.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Runs C(velmora assign --dry-run), which writes nothing and reports what would change.
  diff_mode:
    support: full
    description: Shows each converter's address before and after.
'''

EXAMPLES = r'''
- name: Number the new converters of a site, which all came at the factory address
  velmora.converters.assign:
    start: 192.0.2.20
    netmask: 255.255.255.0
    gateway: 192.0.2.1
    duplicates: true

- name: Two converters by ID
  velmora.converters.assign:
    start: 192.0.2.40
    devices: ["00042", "00043"]
'''

RETURN = r'''
devices:
  description:
    - One entry per converter, as velmora reports it - C(id), C(serial), C(from) and C(to) (its address before
      and after), C(result) (C(written), C(would-change), C(unchanged), C(failed) or C(not-found)), C(written)
      and C(not_written) (the settings written and not written), C(verified) and C(differences) (what the
      converter held after its restart, as velmora reports them; a converter that did not come back or holds
      other values fails the task), and C(error) for a converter that failed or was not found.
  returned: when velmora got as far as the converters
  type: list
  elements: dict
unreachable_targets:
  description: The I(tcp) targets that could not be reached (C(target), C(error)).
  returned: always
  type: list
  elements: dict
rc:
  description: velmora's exit code (velmora(1)) - 1 when a converter failed, 2 for a plan refused, 3 when no
    converter named was found, 4 for a missing or wrong password.
  returned: when velmora failed
  type: int
msg:
  description: Why the task failed, in velmora's words; each converter that failed, by its ID.
  returned: on failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.velmora.converters.plugins.module_utils.velmora import (
    EXIT_OK,
    Velmora,
    common_argument_spec,
    device_entries,
    device_ids,
    diff_of_changes,
    failures_said,
    password_argument_spec,
)


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(password_argument_spec())
    argument_spec.update(
        start=dict(type='str', required=True),
        netmask=dict(type='str'),
        gateway=dict(type='str'),
        dns=dict(type='str'),
        devices=dict(type='list', elements='raw'),
        duplicates=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    if bool(params['devices']) == params['duplicates']:
        module.fail_json(msg='give either devices or duplicates=true')
    options = ['--start=' + params['start']]
    options.extend('--%s=%s' % (option, params[option]) for option in ('netmask', 'gateway', 'dns') if params[option])
    if params['duplicates']:
        options.append('--duplicates')
    if module.check_mode:
        options.append('--dry-run')

    velmora = Velmora(module)
    code, document, err = velmora.run('assign', options, device_ids(module, 'devices') if params['devices'] else [],
                                      password=params['password'])
    devices = device_entries(document)
    # Written, or in check mode to be written.
    moved = [device for device in devices if device.get('result') in ('written', 'would-change')]
    result = dict(devices=devices, unreachable_targets=document.get('unreachable_targets', []),
                  changed=bool(moved) or any(device['written'] for device in devices))
    if module._diff:
        result['diff'] = diff_of_changes('IP addresses', [{'key': device.get('serial'), 'from': device.get('from'),
                                                           'to': device.get('to')} for device in moved])
    if code != EXIT_OK:
        velmora.fail(code, document, err, msg=failures_said(devices) or None, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
