#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: facts
short_description: Find the serial-to-Ethernet converters a site machine reaches
description:
  - Runs C(velmora --json search) on the managed host and sets the fact C(velmora_devices),
    one entry per converter found, as velmora lists it.
  - With I(devices), only those converters, in that order; one that was not found fails the task, and
    C(not_found) lists it.
  - With I(details=true), each entry also holds what C(velmora show) reports of it (every setting,
    the status values and the open connections).
  - Finding no converter is not a failure, C(velmora_devices) is then empty.
    A target that could not be reached, a converter that was found but could not be read, or more
    converters than a search can list fail the task, with velmora's message.
version_added: "1.0.0"
author: The VelmoraGUI developers
extends_documentation_fragment:
  - velmora.converters.common
options:
  details:
    description:
      - Also read every setting and status value of each converter listed (one C(velmora show) each).
    type: bool
    default: false
  devices:
    description:
      - List only these converters (IDs as C(velmora search) shows them, quoted texts), each named once.
    type: list
    elements: raw
attributes:
  check_mode:
    support: full
    description: Reads only; the same in check mode.
'''

EXAMPLES = r'''
- name: Find the converters on the site's networks by broadcast
  velmora.converters.facts:

- name: Read two converters by address, with all their settings
  velmora.converters.facts:
    tcp:
      - 192.0.2.10
      - 192.0.2.11:1982
    details: true

- name: List what was found
  ansible.builtin.debug:
    msg: "{{ item.serial }} {{ item.name }} {{ item.ip }}{{ ' (address shared)' if item.duplicate_ip else '' }}"
  loop: "{{ velmora_devices }}"

- name: The settings of the site's converters, failing when one of them is missing
  velmora.converters.facts:
    devices: "{{ converters | map(attribute='id') | list }}"
    details: true
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    velmora_devices:
      description:
        - One entry per converter found (with I(devices), per converter named and found), with velmora's keys
          spelt with underscores.
        - C(id) (a number), C(serial) (the ID as velmora shows it), C(model), C(name), C(ip), C(mac),
          C(duplicate_ip) (true when another converter found holds the same IP address) and C(duplicate_id)
          (true when two devices answer as this ID).
        - With I(details=true) also C(settings) (the keys of C(velmora set) with underscores, values as strings,
          C(servers) a list of C(host)/C(port)), C(status) (C(name), C(model), C(serial_number),
          C(firmware_version), C(power_up_time), C(serial_bytes_sent), C(serial_bytes_received)) and
          C(connections) (a list of C(address)/C(port)).
      type: list
      elements: dict
      sample:
        - id: 42
          serial: "00042"
          model: VS-100
          name: Workshop
          ip: 192.168.1.10
          mac: 02-56-4D-00-00-2A
          duplicate_ip: false
          duplicate_id: false
failed_devices:
  description: Converters that answered the search but could not be read (C(id), C(serial), C(error)).
  returned: always
  type: list
  elements: dict
not_found:
  description: The converters of I(devices) that the search did not find, as given.
  returned: with I(devices)
  type: list
  elements: str
unreachable_targets:
  description: The I(tcp) targets that could not be reached (C(target), C(error)).
  returned: always
  type: list
  elements: dict
rc:
  description: velmora's exit code (velmora(1)), of the search or of the C(show) that failed.
  returned: when velmora failed
  type: int
msg:
  description: Why the task failed, in velmora's words, or the converters that were not found.
  returned: on failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.velmora.converters.plugins.module_utils.velmora import (
    EXIT_NOT_FOUND,
    EXIT_OK,
    Velmora,
    common_argument_spec,
    distinct_device_ids,
    id_number,
)


def named(module, devices, result):
    """The converters of the devices option, in the order named; the task fails for any the search did not find."""
    by_number = dict((device.get('id'), device) for device in devices)
    wanted = [(text, id_number(module, 'devices', text)) for text in distinct_device_ids(module, 'devices')]
    found = [by_number[number] for text, number in wanted if number in by_number]
    result['not_found'] = [text for text, number in wanted if number not in by_number]
    if result['not_found']:
        result['ansible_facts'] = dict(velmora_devices=found)
        module.fail_json(msg='not found: %s' % ', '.join(result['not_found']), **result)
    return found


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(details=dict(type='bool', default=False), devices=dict(type='list', elements='raw'))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    if module.params['devices'] is not None:
        distinct_device_ids(module, 'devices')
    velmora = Velmora(module)

    code, document, err = velmora.run('search')
    devices = document.get('devices', [])
    result = dict(changed=False, failed_devices=document.get('failed', []),
                  unreachable_targets=document.get('unreachable_targets', []))
    # An empty search is an answer; anything else that is not success is a failure.
    nothing_found = (code == EXIT_NOT_FOUND and not devices and not result['unreachable_targets'] and
                     'error' not in document)
    if code != EXIT_OK and not nothing_found:
        result['ansible_facts'] = dict(velmora_devices=devices)
        velmora.fail(code, document, err, **result)
    if module.params['devices'] is not None:
        devices = named(module, devices, result)

    if module.params['details']:
        for device in devices:
            code, shown, err = velmora.run('show', arguments=[str(device.get('id', device.get('serial')))])
            if code != EXIT_OK:
                velmora.fail(code, shown, err, device=device.get('serial'), **result)
            for part in ('settings', 'status', 'connections'):
                device[part] = shown.get(part)

    result['ansible_facts'] = dict(velmora_devices=devices)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
