# -*- coding: utf-8 -*-
# Runs velmora on the managed host and reads its JSON documents; shared by every module of
# the collection. What the modules know of velmora's command line and documents is here.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shutil
import tempfile

from ansible.module_utils.six import integer_types, string_types

# velmora's exit codes (docs/cli.md).
EXIT_OK = 0
EXIT_NOT_FOUND = 3

# The keys of velmora set and of profiles, in velmora's spelling. The collection's test
# compares this list with velmora's own table (through the bash completion, which is checked
# against it), so a key added to velmora alone fails there.
SETTING_KEYS = (
    'mac', 'dhcp', 'ip', 'netmask', 'gateway', 'dns', 'baudrate', 'databits', 'stopbits', 'parity',
    'flowcontrol', 'mode', 'listen-port', 'servers', 'udp-local-port', 'udp-remote-ip', 'udp-remote-port',
    'multicast-local-port', 'multicast-ip', 'multicast-remote-port', 'name', 'password-protection',
    'frame-split-interval', 'frame-split-length',
)
# Keys that belong to one converter: a profile for many cannot hold them.
ONE_DEVICE_KEYS = ('mac', 'name')


_ID_TEXT = re.compile(r'-?[0-9]+\Z')
_ID_COUNT = 1 << 32


def common_argument_spec():
    """The options every module takes, as the doc fragment velmora.converters.common documents them."""
    return dict(
        executable=dict(type='path'),
        tcp=dict(type='list', elements='str'),
    )


def password_argument_spec():
    """The device password, as the doc fragment velmora.converters.password documents it."""
    return dict(password=dict(type='str', no_log=True))


def device_ids(module, option):
    """The device IDs of an option as texts; a number is refused, for YAML reads an unquoted 00042 as 34."""
    value = module.params[option]
    for entry in value if isinstance(value, list) else [value]:
        if not isinstance(entry, string_types):
            module.fail_json(msg='%s: give the device ID %r as a quoted text ("00042"): YAML reads an unquoted '
                                 'ID with leading zeros as an octal number, another device' % (option, entry))
    return value


def id_number(module, option, text):
    """The number of a device ID as velmora reads it (00042, 42, or the negative serial of an ID above
    2147483647), so that two spellings of one ID are one device."""
    number = None
    if _ID_TEXT.match(text) and len(text.lstrip('-').lstrip('0')) <= 10:
        number = int(text)
        if number < 0:
            number += _ID_COUNT
    # A negative serial stands for an ID above 2147483647 only.
    if number is None or not 0 <= number < _ID_COUNT or (number < _ID_COUNT // 2 and '-' in text):
        # A long text is cut short: the message names it, it need not repeat it.
        shown = text if len(text) <= 40 else text[:40] + '...'
        module.fail_json(msg='%s: %r is not a device ID (a number from 0 to 4294967295, or the negative serial '
                             'number search shows for one above 2147483647)' % (option, shown))
    return number


def distinct_device_ids(module, option):
    """The IDs of a list option, each converter once: the same ID twice is refused before anything runs."""
    texts = device_ids(module, option)
    if not texts:
        module.fail_json(msg='%s is empty: name at least one device' % option)
    seen = {}
    for text in texts:
        number = id_number(module, option, text)
        if number in seen:
            module.fail_json(msg='%s: %s and %s are the same device; name each once' % (option, seen[number], text))
        seen[number] = text
    return texts


def setting_values(module, option):
    """The settings of an option as velmora's keys and texts, in the order given.

    A key may be spelt with underscores (listen_port) as the results spell it. An unknown key,
    a key given twice, or a value that is not a text or a number fails the task before
    anything runs: only velmora's settings reach its command line.
    """
    values = {}
    unknown = []
    for key, value in module.params[option].items():
        name = key.replace('_', '-') if isinstance(key, string_types) else key
        if name not in SETTING_KEYS:
            unknown.append(str(key))
            continue
        if name in values:
            module.fail_json(msg='%s: %s is given twice' % (option, name))
        if name == 'servers' and isinstance(value, list):
            # As velmora's own documents list them, or as HOST:PORT texts.
            value = ','.join('%s:%s' % (entry.get('host'), entry.get('port')) if isinstance(entry, dict)
                             else str(entry) for entry in value)
        if isinstance(value, bool) or not isinstance(value, string_types + integer_types + (float,)):
            module.fail_json(msg='%s: %r is not a text or a number; quote it as the dialog shows it' % (key, value))
        values[name] = str(value)
    if unknown:
        module.fail_json(msg='%s: unknown setting key %s; nothing was sent. The keys are %s'
                             % (option, ', '.join(sorted(unknown)), ', '.join(SETTING_KEYS)))
    if not values:
        module.fail_json(msg='%s is empty: name at least one setting' % option)
    return values


def result_names(value):
    """velmora's document as the modules return it: every key with underscores (duplicate_ip, not_written),
    setting names too (in changes, written and not_written), so that Jinja reads them with dots."""
    if isinstance(value, dict):
        renamed = dict((_underscored(key), result_names(entry)) for key, entry in value.items())
        if 'unreachable' in renamed:
            # Ansible keeps `unreachable` in a task result for a host it could not reach.
            renamed['unreachable_targets'] = renamed.pop('unreachable')
        if isinstance(renamed.get('key'), string_types):
            renamed['key'] = _underscored(renamed['key'])
        for listed in ('written', 'not_written'):
            if isinstance(renamed.get(listed), list):
                renamed[listed] = [_underscored(name) for name in renamed[listed]]
        return renamed
    if isinstance(value, list):
        return [result_names(entry) for entry in value]
    return value


def _underscored(name):
    return name.replace('-', '_') if isinstance(name, string_types) else name


def device_entries(document, **defaults):
    """The per-device entries of an apply or assign report, with `defaults` for what velmora left out
    (a device not found has no lists of settings)."""
    defaults.update(written=[], not_written=[])
    return [dict(defaults, **entry) for entry in document.get('devices', []) if isinstance(entry, dict)]


def failures_said(entries):
    """One message for the devices that failed, were not (or only partly) written or were not found, each named."""
    def said(entry):
        if entry.get('result') == 'not-found':
            return 'not found'
        return entry.get('error') or entry.get('result')
    return '; '.join('%s: %s' % (entry.get('serial', entry.get('id')), said(entry))
                     for entry in entries if entry.get('result') in ('failed', 'not-written', 'partly-written',
                                                                     'not-found'))


class Velmora(object):
    """velmora, found on PATH or given by the executable option."""

    def __init__(self, module):
        self.module = module
        executable = module.params.get('executable')
        self.path = executable or module.get_bin_path('velmora', required=True)
        self.tcp = module.params.get('tcp') or []

    def run(self, command, options=(), arguments=(), password=None, new_password=None, profile=None):
        """Runs `velmora --json COMMAND OPTIONS -- ARGUMENTS`, with the --tcp targets and the passwords as files.

        Returns (exit code, document, standard error), the document's keys as result_names gives
        them. Every value is bound to its option (--tcp=TARGET) and the arguments follow `--`, so
        that nothing a task gives becomes another option. A password reaches velmora only through
        a file of its own (mode 0600) in a private directory that is removed afterwards, whatever
        happens, so that it is never on a command line; a profile (a dict) goes there too, as
        the first argument.
        """
        for option, secret in (('password', password), ('new_password', new_password)):
            # velmora takes the first line of the file: another line would be dropped without a word.
            if secret is not None and ('\n' in secret or '\r' in secret):
                self.module.fail_json(msg='%s has more than one line; nothing was sent' % option)
        line = [self.path, '--json'] + ['--tcp=' + target for target in self.tcp] + [command] + list(options)
        arguments = list(arguments)
        private = tempfile.mkdtemp(prefix='velmora-')
        try:
            if password is not None:
                line.append('--password-file=' + _private_file(private, 'password', password + '\n'))
            if new_password is not None:
                line.append('--new-password-file=' + _private_file(private, 'new-password', new_password + '\n'))
            if profile is not None:
                arguments.insert(0, _private_file(private, 'profile.json', json.dumps(dict(version=1,
                                                                                          settings=profile))))
            # Values go to velmora as they were given: no ~ or $VAR expansion of a name or password path.
            code, out, err = self.module.run_command(line + ['--'] + arguments, expand_user_and_vars=False)
        finally:
            shutil.rmtree(private, ignore_errors=True)
        try:
            document = json.loads(out)
        except ValueError:
            self.module.fail_json(msg='velmora printed no JSON document (exit code %d): %s' % (code, err.strip()),
                                  rc=code, stderr=err)
        if not isinstance(document, dict):
            self.module.fail_json(msg='velmora printed a JSON document that is not an object', rc=code, stderr=err)
        return code, result_names(document), err

    def fail(self, code, document, err, msg=None, **result):
        """Fails the task with velmora's own message (or `msg`), its exit code and whatever else is known."""
        message = msg or document.get('error') or _errors_said(err) or 'velmora ended with exit code %d' % code
        result.setdefault('unreachable_targets', document.get('unreachable_targets', []))
        result['rc'] = code
        self.module.fail_json(msg=message, **result)


def _private_file(directory, name, text):
    path = os.path.join(directory, name)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, 'w') as private:
        private.write(text)
    return path


def _errors_said(text):
    # velmora's errors are the lines of standard error that start with its name; the others are progress.
    prefix = 'velmora: '
    return '; '.join(line[len(prefix):] for line in text.splitlines() if line.startswith(prefix))


def diff_of_changes(header, changes):
    """Ansible's diff of velmora's changes [{key, from, to}]: each key's value before and after."""
    before = ''.join('%s: %s\n' % (change.get('key'), _display(change.get('from'))) for change in changes)
    after = ''.join('%s: %s\n' % (change.get('key'), _display(change.get('to'))) for change in changes)
    return dict(before_header=header, after_header=header, before=before, after=after)


def _display(value):
    # servers come as [{host, port}]; every other value is a string.
    if isinstance(value, list):
        return ','.join('%s:%s' % (entry.get('host'), entry.get('port')) for entry in value)
    return value
