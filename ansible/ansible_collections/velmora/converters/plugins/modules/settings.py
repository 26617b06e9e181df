#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Set converters' settings, writing only when something differs
description:
  - Compares the given settings with what a converter holds, and only when a value differs writes them and,
    unless I(reset=false), resets the converter.
  - With I(device), one converter (C(velmora set --dry-run), then C(velmora set)); with I(devices), many in one
    task (C(velmora apply) of the settings as a profile), each reported on its own.
  - The comparison is velmora's own, on the values as the configuration dialog shows them, so C(Even),
    C(even) and C( even ) are one parity, and a converter that already holds every value is left alone
    (C(changed=false), nothing written, no reset).
  - A key that is not one of velmora's settings, or a value velmora refuses, fails the task before anything is
    sent, with the reason.
  - A failed write fails the task with velmora's message and the lists of what was written and what was not;
    velmora stops at the first failed write and does not reset the converter then. With I(devices), the
    converters after a failed one are still written, and the task fails naming each converter that failed.
version_added: "1.0.0"
author: The VelmoraGUI developers
extends_documentation_fragment:
  - velmora.converters.common
  - velmora.converters.common.password
options:
  device:
    description:
      - The converter's ID as C(velmora search) shows it (C(00042) or C(42)); IDs above 2147483647 may be given
        as the negative serial number.
      - A quoted text (C("00042")); a number is refused, as YAML reads an unquoted C(00042) as the octal
        number 34, which may be another converter.
      - One of I(device) and I(devices) is required.
    type: raw
  devices:
    description:
      - Several converters' IDs, as for I(device), each given the same I(settings) in one task; far quicker than a
        loop of tasks. Each converter is named once.
      - The settings of one converter only, C(name) and C(mac), are refused here (give them with I(device)), and so
        is C(ip) for more than one converter.
    type: list
    elements: raw
  settings:
    description:
      - The settings to give the converter, with C(velmora set)'s keys (C(ip), C(baudrate), C(parity),
        C(mode), C(listen_port), C(name), ...; C(velmora set --help) and velmora(1) list them) and values
        in the dialog's form. A key may be spelt with underscores or, as velmora does, with hyphens
        (C(listen_port) or C(listen-port)); any other key is refused.
      - Quote a number with leading zeros; YAML reads C(0400) as the octal number 256.
      - C(servers) may be a list of C(HOST:PORT) texts or of C(host)/C(port) pairs, as C(velmora show) lists them.
        Quote texts YAML would read as booleans
        (C("Enabled")); a boolean value is refused rather than guessed.
    type: dict
    required: true
  new_password:
    description:
      - Give the converter this new password, which switches password protection on.
      - A password cannot be read back to compare, so a task with a new password always writes and always
        reports C(changed).
      - Like I(password), it reaches velmora only through a private file and never appears in the result.
    type: str
  reset:
    description:
      - Reset the converter after writing, so that the new settings take effect.
    type: bool
    default: true
attributes:
  check_mode:
    support: full
    description: Runs velmora's dry run, which reads, compares, verifies the password of a protected converter
      where something would be written, and writes nothing; reports C(changed) when something would be written,
      and fails where the write would (a wrong password, say).
  diff_mode:
    support: full
    description: Shows each setting that differs, with the converter's value before and the new one after.
'''

EXAMPLES = r'''
- name: Serial line and working mode of converter 42, over TCP
  velmora.converters.settings:
    tcp: [192.0.2.10]
    device: "00042"
    settings:
      baudrate: 115200
      parity: even
      mode: tcp-client
      servers:
        - 198.51.100.7:5000
    password: "{{ vault_converter_password }}"

- name: The same serial line for every converter of a site, in one task
  velmora.converters.settings:
    devices: "{{ converters | map(attribute='id') | list }}"
    settings:
      baudrate: 115200
      parity: none
      mode: tcp-server
      listen_port: 4001
    password: "{{ vault_converter_password }}"

- name: Protect a new converter with a password
  velmora.converters.settings:
    device: "42"
    settings:
      password_protection: Enabled
    new_password: "{{ vault_converter_password }}"
'''

RETURN = r'''
device:
  description: The converter's ID as velmora shows it.
  returned: with I(device)
  type: str
  sample: "00042"
changes:
  description: Each setting that differs, with the converter's value (C(from)) and the new one (C(to)); a new
    password shows as C(password) with hidden values.
  returned: with I(device), when velmora could read the converter
  type: list
  elements: dict
  sample: [{"key": "parity", "from": "none", "to": "even"}]
written:
  description: The settings velmora wrote, in the order it wrote them (it writes the complete set, not only the
    ones that differ). Empty when nothing was written.
  returned: with I(device)
  type: list
  elements: str
not_written:
  description: The settings that were due but not written because a write failed before them.
  returned: with I(device)
  type: list
  elements: str
reset:
  description: Whether the converter was reset after writing.
  returned: with I(device)
  type: bool
devices:
  description:
    - One entry per converter of I(devices), in the order velmora went through them - C(id), C(serial),
      C(result) (C(written), C(unchanged), C(would-change) in check mode, C(failed), C(not-found) or
      C(not-attempted)), C(changes), C(written), C(not_written) and C(reset) as for I(device), and C(error) for a
      converter that failed or was not found.
  returned: with I(devices), when velmora got as far as the converters
  type: list
  elements: dict
  sample: [{"id": 42, "serial": "00042", "result": "written", "changes": [{"key": "parity", "from": "none",
            "to": "even"}], "written": ["dhcp", "baudrate", "parity"], "not_written": [], "reset": true}]
verified:
  description: After the reset, whether the converter answered again and holds every value written (true),
    did not answer in time or holds other values (false, and the task fails), or was not verified (null).
  returned: always
  type: bool
differences:
  description: The settings the converter holds after its restart other than written (C(key), C(expected),
    C(found)).
  returned: always
  type: list
  elements: dict
unreachable_targets:
  description: The I(tcp) targets that could not be reached (C(target), C(error)).
  returned: always
  type: list
  elements: dict
rc:
  description: velmora's exit code (velmora(1)) - 2 for a value refused, 3 for a converter not found, 4 for a
    missing or wrong password.
  returned: when velmora failed
  type: int
msg:
  description: Why the task failed, in velmora's words; with I(devices), each converter that failed, by its ID.
  returned: on failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.velmora.converters.plugins.module_utils.velmora import (
    EXIT_OK,
    ONE_DEVICE_KEYS,
    Velmora,
    common_argument_spec,
    device_entries,
    device_ids,
    diff_of_changes,
    distinct_device_ids,
    failures_said,
    password_argument_spec,
    setting_values,
)


def set_one(module, velmora, values, passwords):
    """velmora set on one converter: a dry run to compare, then the write when something differs."""
    device = device_ids(module, 'device')
    options = [] if module.params['reset'] else ['--no-reset']
    arguments = [device] + ['%s=%s' % item for item in values.items()]
    code, planned, err = velmora.run('set', options + ['--dry-run'], arguments, **passwords)
    result = dict(changed=False, device=planned.get('serial', device), written=[], not_written=[], reset=False,
                  verified=None, differences=[], unreachable_targets=planned.get('unreachable_targets', []))
    if code != EXIT_OK:
        velmora.fail(code, planned, err, **result)
    result['changes'] = planned.get('changes', [])
    if not result['changes']:
        return result
    result['changed'] = True
    if module._diff:
        result['diff'] = diff_of_changes('device %s' % result['device'], result['changes'])
    if module.check_mode:
        return result

    code, done, err = velmora.run('set', options, arguments, **passwords)
    result.update(written=done.get('written', []), not_written=done.get('not_written', []),
                  reset=done.get('reset', False), verified=done.get('verified'),
                  differences=done.get('differences', []), unreachable_targets=done.get('unreachable_targets', []))
    result['changed'] = bool(result['written'])
    if code != EXIT_OK:
        velmora.fail(code, done, err, **result)
    return result


def set_many(module, velmora, values, passwords):
    """velmora apply of the settings as a profile: each converter read, compared and written when it differs."""
    devices = distinct_device_ids(module, 'devices')
    for key in ONE_DEVICE_KEYS:
        if key in values:
            module.fail_json(msg='settings: %s belongs to one converter; give it with device, not devices' % key)
    options = ([] if module.params['reset'] else ['--no-reset']) + (['--dry-run'] if module.check_mode else [])
    code, report, err = velmora.run('apply', options, devices, profile=values, **passwords)
    entries = device_entries(report, changes=[], reset=False)
    result = dict(changed=any(entry['written'] or entry.get('result') == 'would-change' for entry in entries),
                  devices=entries, unreachable_targets=report.get('unreachable_targets', []))
    diffs = [diff_of_changes('device %s' % entry.get('serial'), entry['changes']) for entry in entries
             if entry['changes']]
    if module._diff and diffs:
        result['diff'] = diffs
    if code != EXIT_OK:
        velmora.fail(code, report, err, msg=failures_said(entries) or None, **result)
    return result


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(password_argument_spec())
    argument_spec.update(
        device=dict(type='raw'),
        devices=dict(type='list', elements='raw'),
        settings=dict(type='dict', required=True),
        new_password=dict(type='str', no_log=True),
        reset=dict(type='bool', default=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('device', 'devices')], required_one_of=[('device', 'devices')])
    values = setting_values(module, 'settings')
    velmora = Velmora(module)
    passwords = dict(password=module.params['password'], new_password=module.params['new_password'])
    if module.params['devices'] is not None:
        module.exit_json(**set_many(module, velmora, values, passwords))
    module.exit_json(**set_one(module, velmora, values, passwords))


if __name__ == '__main__':
    main()
