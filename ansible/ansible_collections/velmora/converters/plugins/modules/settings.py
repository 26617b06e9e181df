#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Set a converter's settings, writing only when something differs
description:
  - Compares the given settings with what the converter holds (C(velmora set --dry-run)), and only when a
    value differs writes them (C(velmora set)) and, unless I(reset=false), resets the converter.
  - The comparison is velmora's own, on the values as the configuration dialog shows them, so C(Even),
    C(even) and C( even ) are one parity, and a converter that already holds every value is left alone
    (C(changed=false), nothing written, no reset).
  - A value velmora refuses fails the task before anything is sent, with velmora's reason.
  - A failed write fails the task with velmora's message and the lists of what was written and what was not;
    velmora stops at the first failed write and does not reset the converter then.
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
    type: raw
    required: true
  settings:
    description:
      - The settings to give the converter, with C(velmora set)'s keys (C(ip), C(baudrate), C(parity),
        C(mode), C(listen-port), C(name), ...; C(velmora set --help) and velmora(1) list them) and values
        in the dialog's form.
      - Quote a number with leading zeros; YAML reads C(0400) as the octal number 256.
      - C(servers) may be a list of C(HOST:PORT) texts or of C(host)/C(port) pairs, as C(velmora show) lists them. Quote texts YAML would read as booleans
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
    description: Runs C(velmora set --dry-run), which reads and compares and writes nothing; reports C(changed)
      when something would be written.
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

- name: Protect a new converter with a password
  velmora.converters.settings:
    device: "42"
    settings:
      password-protection: Enabled
    new_password: "{{ vault_converter_password }}"
'''

RETURN = r'''
device:
  description: The converter's ID as velmora shows it.
  returned: always
  type: str
  sample: "00042"
changes:
  description: Each setting that differs, with the converter's value (C(from)) and the new one (C(to)); a new
    password shows as C(password) with hidden values.
  returned: when velmora could read the converter
  type: list
  elements: dict
  sample: [{"key": "parity", "from": "None", "to": "Even"}]
written:
  description: The settings velmora wrote, in the order it wrote them (it writes the complete set, not only the
    ones that differ). Empty when nothing was written.
  returned: always
  type: list
  elements: str
not_written:
  description: The settings that were due but not written because a write failed before them.
  returned: always
  type: list
  elements: str
reset:
  description: Whether the converter was reset after writing.
  returned: always
  type: bool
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
unreachable:
  description: The I(tcp) targets that could not be reached (C(target), C(error)).
  returned: always
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six import integer_types, string_types
from ansible_collections.velmora.converters.plugins.module_utils.velmora import (
    EXIT_OK,
    Velmora,
    common_argument_spec,
    device_ids,
    diff_of_changes,
    password_argument_spec,
)


def assignments(module):
    """The KEY=VALUE arguments of velmora set, or a failure that says which value cannot be one."""
    result = []
    for key, value in module.params['settings'].items():
        if key == 'servers' and isinstance(value, list):
            # As velmora's own documents list them, or as HOST:PORT texts.
            value = ','.join('%s:%s' % (entry.get('host'), entry.get('port')) if isinstance(entry, dict)
                             else str(entry) for entry in value)
        if isinstance(value, bool) or not isinstance(value, string_types + integer_types + (float,)):
            module.fail_json(msg='%s: %r is not a text or a number; quote it as the dialog shows it' % (key, value))
        if '=' in key:
            module.fail_json(msg='%s is not a setting key' % key)
        result.append('%s=%s' % (key, value))
    return result


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(password_argument_spec())
    argument_spec.update(
        device=dict(type='raw', required=True),
        settings=dict(type='dict', required=True),
        new_password=dict(type='str', no_log=True),
        reset=dict(type='bool', default=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    if not params['settings']:
        module.fail_json(msg='settings is empty: name at least one setting')
    velmora = Velmora(module)
    args = ['set', device_ids(module, 'device')] + assignments(module)
    if not params['reset']:
        args.append('--no-reset')
    passwords = dict(password=params['password'], new_password=params['new_password'])

    code, planned, err = velmora.run(args + ['--dry-run'], **passwords)
    result = dict(changed=False, device=planned.get('serial', params['device']), written=[], not_written=[],
                  reset=False, verified=None, differences=[], unreachable=planned.get('unreachable', []))
    if code != EXIT_OK:
        velmora.fail(code, planned, err, **result)
    result['changes'] = planned.get('changes', [])
    if not result['changes']:
        module.exit_json(**result)
    result['changed'] = True
    if module._diff:
        result['diff'] = diff_of_changes('device %s' % result['device'], result['changes'])
    if module.check_mode:
        module.exit_json(**result)

    code, done, err = velmora.run(args, **passwords)
    result.update(written=done.get('written', []), not_written=done.get('not-written', []),
                  reset=done.get('reset', False), verified=done.get('verified'),
                  differences=done.get('differences', []), unreachable=done.get('unreachable', []))
    result['changed'] = bool(result['written'])
    if code != EXIT_OK:
        velmora.fail(code, done, err, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
