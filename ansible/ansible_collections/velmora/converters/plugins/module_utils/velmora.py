# -*- coding: utf-8 -*-
# Runs velmora on the managed host and reads its JSON documents; shared by every module of
# the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil
import tempfile

from ansible.module_utils.six import string_types

# velmora's exit codes (docs/cli.md).
EXIT_OK = 0
EXIT_NOT_FOUND = 3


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


class Velmora(object):
    """velmora, found on PATH or given by the executable option."""

    def __init__(self, module):
        self.module = module
        executable = module.params.get('executable')
        self.path = executable or module.get_bin_path('velmora', required=True)
        self.tcp = module.params.get('tcp') or []

    def run(self, args, password=None, new_password=None):
        """Runs `velmora --json ARGS`, with the --tcp targets and the passwords as files.

        Returns (exit code, document, standard error). A password reaches velmora only
        through a file of its own (mode 0600) in a private directory that is removed
        afterwards, whatever happens, so that it is never on a command line.
        """
        for option, secret in (('password', password), ('new_password', new_password)):
            # velmora takes the first line of the file: another line would be dropped without a word.
            if secret is not None and ('\n' in secret or '\r' in secret):
                self.module.fail_json(msg='%s has more than one line; nothing was sent' % option)
        command = [self.path, '--json']
        for target in self.tcp:
            command.extend(['--tcp', target])
        command.extend(args)
        secrets = tempfile.mkdtemp(prefix='velmora-')
        try:
            if password is not None:
                command.extend(['--password-file', _secret_file(secrets, 'password', password)])
            if new_password is not None:
                command.extend(['--new-password-file', _secret_file(secrets, 'new-password', new_password)])
            # Values go to velmora as they were given: no ~ or $VAR expansion of a name or password path.
            code, out, err = self.module.run_command(command, expand_user_and_vars=False)
        finally:
            shutil.rmtree(secrets, ignore_errors=True)
        try:
            document = json.loads(out)
        except ValueError:
            self.module.fail_json(msg='velmora printed no JSON document (exit code %d): %s' % (code, err.strip()),
                                  rc=code, stderr=err)
        if not isinstance(document, dict):
            self.module.fail_json(msg='velmora printed a JSON document that is not an object', rc=code, stderr=err)
        return code, document, err

    def fail(self, code, document, err, **result):
        """Fails the task with velmora's own message, its exit code and whatever else is known."""
        message = document.get('error') or _errors_said(err) or 'velmora ended with exit code %d' % code
        result.setdefault('unreachable', document.get('unreachable', []))
        self.module.fail_json(msg=message, rc=code, **result)


def _secret_file(directory, name, text):
    path = os.path.join(directory, name)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, 'w') as secret:
        secret.write(text + '\n')
    return path


def _errors_said(text):
    # velmora's errors are the lines of standard error that start with its name; the others are progress.
    prefix = 'velmora: '
    return '; '.join(line[len(prefix):] for line in text.splitlines() if line.startswith(prefix))


def diff_of_changes(header, changes):
    """Ansible's diff of velmora's changes [{key, from, to}]: each key's value before and after."""
    before = ''.join('%s: %s\n' % (change['key'], _display(change['from'])) for change in changes)
    after = ''.join('%s: %s\n' % (change['key'], _display(change['to'])) for change in changes)
    return dict(before_header=header, after_header=header, before=before, after=after)


def _display(value):
    # servers come as [{host, port}]; every other value is a string.
    if isinstance(value, list):
        return ','.join('%s:%s' % (entry.get('host'), entry.get('port')) for entry in value)
    return value
