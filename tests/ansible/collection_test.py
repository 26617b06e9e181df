#!/usr/bin/python3
"""The Ansible collection velmora.converters, run by ansible-playbook against simulated converters.

    collection_test.py [--broadcast] --velmora PATH --sim PATH --collections DIR

Playbooks run on localhost (connection local) with the built velmora as the modules' executable,
over TCP on loopback to velmora-sim; the simulator's request log tells what reached the devices.
With --broadcast, only the tests without tcp run, by broadcast to velmora-sim on a network of
their own; they must run inside a private network namespace.
Ends with "N passed, N failed"; exit code 77 (skipped) when ansible-playbook is missing, unless
VELMORA_REQUIRE_NETNS asks for every test to run.
"""

import argparse
import ast
import glob
import json
import os
import py_compile
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading

# Dummy passwords, distinctive enough that any copy of them in an output is found.
PASSWORD = 'Qv7-secret'
WRONG_PASSWORD = 'Wx3-wrongpw'
NEW_PASSWORD = 'Nz5-newpass'

PLAIN, PROTECTED, FAILING = 42, 43, 44
# Acknowledges a new baud rate but keeps the old one: only the check after its restart tells.
FORGETFUL = 45

# Sanity tests of ansible-test that need nothing installed into a virtual environment.
SANITY_TESTS = ['compile', 'future-import-boilerplate', 'metaclass-boilerplate', 'shebang', 'line-endings',
                'no-smart-quotes', 'use-argspec-type-path', 'use-compat-six', 'empty-init', 'action-plugin-docs',
                'no-assert', 'no-get-exception', 'replace-urlopen', 'no-main-display', 'no-basestring', 'symlinks']
MODULES = ['facts', 'settings', 'assign']
HERE = os.path.dirname(os.path.abspath(__file__))


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=''):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print('FAILED: %s%s' % (name, ('\n  ' + str(detail)[-3000:]) if detail else ''))
        return condition


class Simulator:
    """velmora-sim with a request log: by default on loopback TCP, one listener per device."""

    def __init__(self, path, work, arguments=None, prefix=(), listeners=4):
        self.log = os.path.join(work, 'requests.log')
        if arguments is None:
            arguments = ['--no-udp', '--tcp-port', '0',
                         '--device', '%d:name=Workshop' % PLAIN,
                         '--device', '%d:name=Store,password=%s' % (PROTECTED, PASSWORD),
                         '--device', '%d:name=Flaky' % FAILING,
                         # parity (attribute 25) cannot be written: a commit stops half-way.
                         '--fault', 'status:%d:set-25:2' % FAILING,
                         '--device', '%d:name=Forgetful' % FORGETFUL,
                         '--fault', 'not-kept:%d:set-22' % FORGETFUL]
        self.process = subprocess.Popen(list(prefix) + [path, '--quiet', '--request-log', self.log] + arguments,
                                        stdout=subprocess.PIPE, text=True)
        self.ports = {}
        # A simulator that neither gets ready nor ends is ended, which ends the reading too.
        watchdog = threading.Timer(10, self.process.kill)
        watchdog.start()
        ready = False
        for line in self.process.stdout:
            words = line.split()
            if words == ['ready']:
                ready = True
                break
            if words[:1] == ['tcp']:
                self.ports[int(words[2].split('=')[1])] = int(words[1].rsplit(':', 1)[1])
        watchdog.cancel()
        if not ready or len(self.ports) != listeners:
            self.stop()
            raise RuntimeError('velmora-sim did not start')
        self.mark = 0

    def target(self, device):
        return '127.0.0.1:%d' % self.ports[device]

    def new_requests(self, operation=None):
        """The requests received since the last call, of one operation (1: verify password, 3: set) or all."""
        with open(self.log) as log:
            lines = log.read().splitlines()
        fresh, self.mark = lines[self.mark:], len(lines)
        return [line for line in fresh if operation is None or ' op=%d ' % operation in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class SiteNetwork:
    """The site's LAN as the site machine sees it: 203.0.113.0/24 on a veth pair from this private
    namespace to a peer namespace of its own, where the converters answer broadcasts."""

    LOCAL, PEER = 'vans0', 'vans1'

    def __init__(self):
        self.name = 'velmora-ansible-%d' % os.getpid()
        self.inside = ['ip', 'netns', 'exec', self.name]
        subprocess.run(['ip', 'netns', 'add', self.name], check=True)
        try:
            for command in (['ip', 'link', 'add', self.LOCAL, 'type', 'veth', 'peer', 'name', self.PEER, 'netns',
                             self.name],
                            ['ip', 'addr', 'add', '203.0.113.1/24', 'brd', '+', 'dev', self.LOCAL],
                            ['ip', 'link', 'set', self.LOCAL, 'up'],
                            self.inside + ['ip', 'addr', 'add', '203.0.113.2/24', 'brd', '+', 'dev', self.PEER],
                            self.inside + ['ip', 'link', 'set', self.PEER, 'up'],
                            self.inside + ['ip', 'link', 'set', 'lo', 'up']):
                subprocess.run(command, check=True)
        except subprocess.CalledProcessError:
            self.close()
            raise

    def close(self):
        subprocess.run(['ip', 'netns', 'del', self.name])


class Ansible:
    def __init__(self, work, collections, velmora):
        self.work = work
        self.velmora = velmora
        self.outputs = []
        self.environment = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections,
                                ANSIBLE_LOCAL_TEMP=os.path.join(work, 'ansible-local'),
                                ANSIBLE_REMOTE_TEMP=os.path.join(work, 'ansible-remote'),
                                ANSIBLE_STDOUT_CALLBACK='task_results', ANSIBLE_NOCOLOR='1',
                                # ansible-core has no JSON callback: the tests bring theirs.
                                ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'callback_plugins'),
                                ANSIBLE_PYTHON_INTERPRETER='/usr/bin/python3', ANSIBLE_RETRY_FILES_ENABLED='0',
                                # The modules' private files go here, where the test can look for leftovers.
                                TMPDIR=os.path.join(work, 'tmp'))
        os.makedirs(self.environment['TMPDIR'])
        self.count = 0
        # Every task result, for the checks that hold for all of them.
        self.results = []

    def play(self, tasks, *options):
        """Runs the tasks on localhost; the results of each task, and the whole output."""
        runs, output, _ = self.play_on({'localhost': {}}, tasks, *options)
        if not runs:
            raise RuntimeError('ansible-playbook printed no JSON document:\n' + output)
        return [run['localhost'] for run in runs], output

    def play_on(self, hosts, tasks, *options, **play):
        """Runs the tasks on inventory hosts (name: variables; connection local); for each task its result per
        host (none when the play broke off), the whole output and ansible-playbook's exit code. Without
        module_defaults in `play`, every velmora task gets the built velmora as its executable."""
        for task in tasks:
            for name, arguments in task.items():
                if name.startswith('velmora.') and 'module_defaults' not in play:
                    arguments.setdefault('executable', self.velmora)
        self.count += 1
        playbook = os.path.join(self.work, 'play%d.yml' % self.count)
        inventory = os.path.join(self.work, 'inventory%d.yml' % self.count)
        with open(inventory, 'w') as file:
            json.dump({'all': {'hosts': {name: dict(variables, ansible_connection='local')
                                         for name, variables in hosts.items()}}}, file)
        with open(playbook, 'w') as file:
            json.dump([dict(play, hosts='all', gather_facts=False,
                            tasks=[dict(task, ignore_errors=True) for task in tasks])], file)
        run = subprocess.run(['ansible-playbook', '-i', inventory, playbook] + list(options),
                             env=self.environment, capture_output=True, text=True, timeout=120)
        output = run.stdout + run.stderr
        self.outputs.append(output)
        # -v lines come before the callback's document, which starts on a line of its own.
        lines = run.stdout.splitlines()
        start = max((i for i, line in enumerate(lines) if line == '{'), default=None)
        if start is None:
            return [], output, run.returncode
        document = json.loads('\n'.join(lines[start:]))
        runs = [task['hosts'] for task in document['plays'][0]['tasks']]
        for run_hosts in runs:
            self.results.extend(run_hosts.values())
        return runs, output, run.returncode


def settings_task(device, tcp, settings, **more):
    return {'velmora.converters.settings': dict(device=str(device), tcp=[tcp], settings=settings, **more)}


def show(velmora, sim, device):
    run = subprocess.run([velmora, '--json', '--tcp', sim.target(device), 'show', str(device)],
                         capture_output=True, text=True, timeout=30)
    return json.loads(run.stdout).get('settings', {})


def test_facts(checks, ansible, sim):
    # A listener that takes the connection and never answers: a search there finds nothing.
    silent = socket.socket()
    silent.bind(('127.0.0.1', 0))
    silent.listen(4)
    results, _ = ansible.play([
        {'velmora.converters.facts': {'tcp': [sim.target(PLAIN), sim.target(PROTECTED)]}},
        {'velmora.converters.facts': {'tcp': [sim.target(PLAIN)], 'details': True}},
        # Port 1 of loopback, where nothing listens.
        {'velmora.converters.facts': {'tcp': [sim.target(PLAIN), '127.0.0.1:1']}},
        {'velmora.converters.facts': {'tcp': ['127.0.0.1:%d' % silent.getsockname()[1]]}},
    ])
    silent.close()
    found, detailed, unreachable, empty = results
    devices = found.get('ansible_facts', {}).get('velmora_devices', [])
    checks.check('facts finds both devices', sorted((d['serial'], d['name']) for d in devices) ==
                 [('00042', 'Workshop'), ('00043', 'Store')] and not found.get('changed'), found)
    checks.check('facts without details holds no settings', all('settings' not in d for d in devices), devices)
    entry = (detailed.get('ansible_facts', {}).get('velmora_devices') or [{}])[0]
    checks.check('facts with details holds show\'s settings, status and connections',
                 entry.get('settings', {}).get('baudrate') == '9600' and
                 entry.get('status', {}).get('name') == 'Workshop' and isinstance(entry.get('connections'), list),
                 detailed)
    checks.check('facts with an unreachable target fails and names it',
                 unreachable.get('failed') and [u['target'] for u in unreachable.get('unreachable_targets', [])] ==
                 ['127.0.0.1:1'] and 'Connection' in unreachable.get('msg', ''), unreachable)
    checks.check('facts that find nothing are no failure',
                 not empty.get('failed') and empty.get('ansible_facts', {}).get('velmora_devices') == [], empty)
    sim.new_requests(3)


def test_broadcast(checks, work, collections, velmora, sim_path):
    """Without tcp the modules broadcast: facts list every converter on the site's LAN, and settings reach the
    one device named there alone."""
    network = SiteNetwork()
    sim = None
    try:
        sim = Simulator(sim_path, work, ['--device', '51:name=Bench', '--device', '52:name=Cabinet'],
                        prefix=network.inside, listeners=0)
        ansible = Ansible(work, collections, velmora)
        settings = {'velmora.converters.settings': {'device': '00052', 'settings': {'baudrate': 19200}}}
        many = {'velmora.converters.settings': {'devices': ['51', '52'], 'settings': {'parity': 'even'}}}
        (found, first, second), _ = ansible.play([{'velmora.converters.facts': {}}, settings, settings])
        devices = found.get('ansible_facts', {}).get('velmora_devices', [])
        checks.check('broadcast facts find every converter on the LAN',
                     sorted((d['serial'], d['name']) for d in devices) == [('00051', 'Bench'), ('00052', 'Cabinet')]
                     and not found.get('failed'), found)
        writes = sim.new_requests(3)
        checks.check('broadcast settings write to the device named, and only to it',
                     first.get('changed') and not first.get('failed') and 'baudrate' in first.get('written', []) and
                     writes and all(line.startswith('id=52 ') for line in writes), (first, writes))
        checks.check('broadcast settings a second time change nothing',
                     second.get('changed') is False and not second.get('failed') and not sim.new_requests(3), second)
        (listed,), _ = ansible.play([many])
        writes = sim.new_requests(3)
        checks.check('broadcast settings of a list write each converter of it',
                     listed.get('changed') and not listed.get('failed') and
                     [(d.get('serial'), d.get('result')) for d in listed.get('devices', [])] ==
                     [('00051', 'written'), ('00052', 'written')] and
                     set(line.split()[0] for line in writes) == {'id=51', 'id=52'}, (listed, writes))
    finally:
        if sim:
            sim.stop()
        network.close()


def test_settings(checks, ansible, sim, velmora):
    target = sim.target(PLAIN)
    # "~root" and "$HOME" go to the device as typed, not expanded by a shell-like step.
    wanted = {'baudrate': 115200, 'parity': 'even', 'name': '~root$HOME', 'mode': 'tcp-auto',
              'servers': ['198.51.100.7:5000']}
    wanted_shown = {'baudrate': '115200', 'parity': 'even', 'name': '~root$HOME', 'mode': 'tcp-auto'}
    before = show(velmora, sim, PLAIN)
    sim.new_requests(3)

    (checked,), output = ansible.play([settings_task(PLAIN, target, wanted)], '--check', '--diff')
    checks.check('check mode reports changed and writes nothing',
                 checked.get('changed') and not checked.get('failed') and checked.get('written') == [] and
                 not sim.new_requests(3), checked)
    changes = {c['key']: (c['from'], c['to']) for c in checked.get('changes', [])}
    checks.check('check mode lists each key that differs, before and after',
                 changes.get('parity') == ('none', 'even') and changes.get('baudrate') == ('9600', '115200') and
                 changes.get('name') == ('Workshop', '~root$HOME') and 'stopbits' not in changes, checked)
    diff = checked.get('diff', {})
    checks.check('diff mode shows the keys before and after',
                 'parity: none' in diff.get('before', '') and 'parity: even' in diff.get('after', '') and
                 'servers: 198.51.100.7:5000' in diff.get('after', ''), diff)
    checks.check('check mode left the device as it was', show(velmora, sim, PLAIN) == before)

    (first,), _ = ansible.play([settings_task(PLAIN, target, wanted)])
    written = sim.new_requests(3)
    checks.check('first run writes, resets and reports changed',
                 first.get('changed') and not first.get('failed') and 'parity' in first.get('written', []) and
                 first.get('reset') is True and any('attr=1 hex=' in line for line in written), first)
    after = show(velmora, sim, PLAIN)
    checks.check('the device holds what the task said',
                 all(after.get(k) == v for k, v in wanted_shown.items()) and
                 after.get('servers') == [{'host': '198.51.100.7', 'port': '5000'}], after)
    sim.new_requests(3)

    # The same values as the person may type them (velmora's comparison, not the text's), then values that
    # are refused: none of it may reach a device.
    results, _ = ansible.play([
        settings_task(PLAIN, target, dict(wanted, parity=' EVEN ')),
        settings_task(PLAIN, target, {'listen-port': 70000}),
        settings_task(PLAIN, target, {'dhcp': True}),
        settings_task(PLAIN, target, {'udp-local-port': 5000}),
        settings_task(99999, target, {'baudrate': 9600}),
        # What YAML makes of an unquoted 00042: the octal number 34.
        {'velmora.converters.settings': dict(device=0o42, tcp=[target], settings={'baudrate': 9600})},
        settings_task(PROTECTED, sim.target(PROTECTED), {'baudrate': 9600}, password='first\nsecond'),
    ])
    second = results[0]
    checks.check('second run is ok and unchanged',
                 second.get('changed') is False and not second.get('failed') and second.get('written') == [] and
                 second.get('changes') == [], second)
    refused = [
        ('a value out of range', 'Port should be between 1-65535'),
        ('a YAML boolean', 'is not a text or a number'),
        ('a key the working mode does not write', 'is not written in working mode'),
        ('a device that is not there', 'not found'),
        ('a device ID that is a number', 'give the device ID 34 as a quoted text'),
        ('a password of two lines', 'password has more than one line; nothing was sent'),
    ]
    for (case, message), result in zip(refused, results[1:]):
        checks.check('%s fails with velmora\'s message' % case,
                     result.get('failed') and message in result.get('msg', '') and not result.get('changed'), result)
    checks.check('the second run and the refused values write nothing', not sim.new_requests(3))


def test_assign(checks, ansible, sim, velmora):
    def task(devices, **more):
        return {'velmora.converters.assign': dict(tcp=[sim.target(PLAIN), sim.target(PROTECTED)], start='203.0.113.20',
                                                  gateway='203.0.113.1', devices=devices, password=PASSWORD, **more)}

    (planned,), _ = ansible.play([task(['42', '00043'])], '--check', '--diff')
    checks.check('assign in check mode reports changed and writes nothing',
                 planned.get('changed') and not planned.get('failed') and
                 [(d['serial'], d['to'], d['result']) for d in planned.get('devices', [])] ==
                 [('00042', '203.0.113.20', 'would-change'), ('00043', '203.0.113.21', 'would-change')] and
                 not sim.new_requests(3), planned)
    checks.check('assign\'s diff shows each address before and after',
                 planned.get('diff', {}).get('before') == '00042: 192.168.1.10\n00043: 192.168.1.11\n' and
                 planned.get('diff', {}).get('after') == '00042: 203.0.113.20\n00043: 203.0.113.21\n',
                 planned.get('diff'))

    results, _ = ansible.play([task(['42', '00043']), task(['42', '00043']), task([0o42, '43'])])
    first, second, octal = results
    checks.check('assign writes the addresses',
                 first.get('changed') and not first.get('failed') and
                 [d['result'] for d in first.get('devices', [])] == ['written', 'written'] and
                 show(velmora, sim, PLAIN).get('ip') == '203.0.113.20' and
                 show(velmora, sim, PROTECTED).get('ip') == '203.0.113.21', first)
    checks.check('assign again is ok and unchanged',
                 second.get('changed') is False and not second.get('failed') and
                 [d['result'] for d in second.get('devices', [])] == ['unchanged', 'unchanged'], second)
    checks.check('assign refuses a device ID that is a number',
                 octal.get('failed') and 'give the device ID 34 as a quoted text' in octal.get('msg', ''), octal)
    sim.new_requests(3)


def test_passwords_and_failures(checks, ansible, sim, velmora):
    protected = sim.target(PROTECTED)
    (wrong,), output = ansible.play([settings_task(PROTECTED, protected, {'baudrate': 57600},
                                                   password=WRONG_PASSWORD)], '-vvv')
    checks.check('a wrong password fails with velmora\'s message and writes nothing',
                 wrong.get('failed') and 'password' in wrong.get('msg', '').lower() and wrong.get('rc') == 4 and
                 wrong.get('written') == [] and not wrong.get('changed') and not sim.new_requests(3), wrong)
    checks.check('velmora\'s message is in the -vvv output', wrong.get('msg', '@') in output, output)

    plain = sim.target(PLAIN)
    results, _ = ansible.play([
        settings_task(PROTECTED, protected, {'baudrate': 57600}, password=PASSWORD),
        # A new password cannot be compared, so it is always written: the second task, with the same
        # password, too.
        settings_task(PLAIN, plain, {'password-protection': 'Enabled'}, new_password=NEW_PASSWORD),
        settings_task(PLAIN, plain, {'password-protection': 'Enabled'}, password=NEW_PASSWORD,
                      new_password=NEW_PASSWORD),
        # parity cannot be written there: the commit stops half-way, after the baud rate.
        settings_task(FAILING, sim.target(FAILING), {'baudrate': 19200, 'parity': 'odd'}),
        settings_task(FORGETFUL, sim.target(FORGETFUL), {'baudrate': 19200}),
    ], '-vvv')
    right, renewed, renewed_again, failed, forgotten = results
    checks.check('the right password writes', right.get('changed') and not right.get('failed') and
                 show(velmora, sim, PROTECTED).get('baudrate') == '57600', right)
    for run, result in enumerate((renewed, renewed_again)):
        checks.check('a new password is a change, run %d' % (run + 1),
                     result.get('changed') and not result.get('failed') and
                     {'key': 'password', 'from': '(hidden)', 'to': '(hidden)'} in result.get('changes', []),
                     result)
    checks.check('a failed write fails with what was written and what was not',
                 failed.get('failed') and failed.get('changed') and failed.get('written') == ['baudrate'] and
                 failed.get('not_written', [None])[0] == 'parity' and failed.get('reset') is False and
                 failed.get('msg'), failed)
    checks.check('a value not kept fails the task after the restart, with the difference',
                 forgotten.get('failed') and forgotten.get('rc') == 5 and forgotten.get('verified') is False and
                 forgotten.get('differences') == [{'key': 'baudrate', 'expected': '19200', 'found': '9600'}] and
                 'baudrate' in forgotten.get('msg', ''), forgotten)

    leaks = [password for password in (PASSWORD, WRONG_PASSWORD, NEW_PASSWORD)
             if any(password in output for output in ansible.outputs)]
    checks.check('no password appears in any output, -vvv included', not leaks, leaks)
    leftovers = os.listdir(ansible.environment['TMPDIR'])
    checks.check('the password files are gone', not [name for name in leftovers if name.startswith('velmora-')],
                 leftovers)


def test_loops_and_hosts(checks, ansible, sim, velmora):
    """The multi-site playbook's shape: two site machines, each with a loop over its converters. A loop's items
    are merged by Ansible, which takes a result's `unreachable` for its own flag."""
    converters = {'harbour': [{'id': '00042', 'target': sim.target(PLAIN)},
                              # Not there: this item fails, the loop and the play go on.
                              {'id': '00099', 'target': sim.target(PLAIN)}],
                  'warehouse': [{'id': '00043', 'target': sim.target(PROTECTED)}]}
    hosts = {'harbour': {'converters': converters['harbour'], 'interval': 20},
             'warehouse': {'converters': converters['warehouse'], 'interval': 30}}
    runs, output, code = ansible.play_on(hosts, [
        {'velmora.converters.settings': {'device': '{{ item.id }}', 'tcp': ['{{ item.target }}'],
                                         'settings': {'frame_split_interval': '{{ interval }}'}, 'password': PASSWORD},
         'loop': '{{ converters }}', 'loop_control': {'label': '{{ item.id }}'}},
        {'ansible.builtin.debug': {'msg': 'after the loop'}},
    ])
    checks.check('a loop over converters on two hosts ends the play normally',
                 code == 0 and 'Unexpected Exception' not in output and len(runs) == 2 and
                 sorted(runs[1]) == ['harbour', 'warehouse'], output)
    looped = runs[0] if runs else {}
    harbour = [item for item in looped.get('harbour', {}).get('results', [])]
    warehouse = [item for item in looped.get('warehouse', {}).get('results', [])]
    checks.check('each item of the loop has its own result',
                 [(item.get('changed'), bool(item.get('failed'))) for item in harbour] == [(True, False), (False, True)]
                 and 'not found' in harbour[1].get('msg', '') and
                 [(item.get('changed'), bool(item.get('failed'))) for item in warehouse] == [(True, False)] and
                 looped['harbour'].get('failed') and not looped['warehouse'].get('failed'), looped)
    checks.check('each host wrote its own converters',
                 show(velmora, sim, PLAIN).get('frame-split-interval') == '20' and
                 show(velmora, sim, PROTECTED).get('frame-split-interval') == '30')
    sim.new_requests()


def test_refused_arguments(checks, ansible, sim):
    """What a task gives stays a value for velmora: keys that are not settings, and IDs, targets and addresses
    that look like velmora's options, are refused before anything reaches a converter."""
    plain, failing = sim.target(PLAIN), sim.target(FAILING)
    # Any file the site machine can read: its first line must never go out as a password.
    readable = os.path.join(ansible.work, 'readable')
    with open(readable, 'w') as file:
        file.write('Fz9-notapassword\n')
    cases = [
        ('a key that is one of velmora\'s options', 'unknown setting key --tcp;',
         settings_task(FAILING, plain, {'--tcp': failing, 'baudrate': 19200})),
        ('a key that names a password file', 'unknown setting key --password-file=',
         settings_task(PLAIN, plain, {'--password-file=' + readable: 'x', 'baudrate': 19200})),
        ('a key that is no setting', 'unknown setting key baud;', settings_task(PLAIN, plain, {'baud': 19200})),
        ('a key given twice', 'listen-port is given twice', settings_task(PLAIN, plain, {'listen_port': 4001,
                                                                                         'listen-port': 4002})),
        ('a device ID that is an option', '"--help" is not a device ID', settings_task('--help', plain,
                                                                                       {'baudrate': 19200})),
        ('a target that is an option', '--tcp --password-file=',
         {'velmora.converters.facts': {'tcp': ['--password-file=' + readable]}}),
        ('a start address that is an option', 'IP address format error',
         {'velmora.converters.assign': dict(tcp=[plain], start='--duplicates', devices=['42'])}),
        ('an ID to assign that is an option', '"--duplicates" is not a device ID',
         {'velmora.converters.assign': dict(tcp=[plain], start='203.0.113.20', devices=['--duplicates'])}),
        ('one converter twice in a list', '42 and 00042 are the same device',
         {'velmora.converters.settings': dict(devices=['42', '00042'], tcp=[plain], settings={'baudrate': 19200})}),
        ('a name for many converters', 'name belongs to one converter',
         {'velmora.converters.settings': dict(devices=['42', '44'], tcp=[plain, failing], settings={'name': 'X'})}),
        ('a listed ID that is an option', '\'--help\' is not a device ID',
         {'velmora.converters.facts': dict(tcp=[plain], devices=['--help'])}),
    ]
    results, output = ansible.play([task for _, _, task in cases])
    for (case, message, _), result in zip(cases, results):
        checks.check('%s is refused with its reason' % case,
                     result.get('failed') and message in result.get('msg', '') and not result.get('changed') and
                     'printed no JSON' not in result.get('msg', ''), result)
    sent = sim.new_requests()
    checks.check('nothing refused reached a converter: no write, no password',
                 not [line for line in sent if ' op=3 ' in line or ' op=1 ' in line] and
                 'Fz9-notapassword' not in output, sent)


def test_check_mode_passwords(checks, ansible, sim):
    """A check run verifies the password where the real run would write: a wrong one fails it too."""
    protected, plain = sim.target(PROTECTED), sim.target(PLAIN)
    many = {'velmora.converters.settings': dict(devices=['42', '43'], tcp=[plain, protected],
                                                settings={'databits': 7}, password=WRONG_PASSWORD)}
    assign = {'velmora.converters.assign': dict(tcp=[protected], start='203.0.113.40', devices=['43'],
                                                password=WRONG_PASSWORD)}
    results, _ = ansible.play([
        settings_task(PROTECTED, protected, {'databits': 7}, password=WRONG_PASSWORD),
        many, assign,
        settings_task(PROTECTED, protected, {'databits': 7}, password=PASSWORD),
    ], '--check')
    one, listed, assigned, right = results
    checks.check('check mode with a wrong password fails and changes nothing',
                 one.get('failed') and one.get('rc') == 4 and 'password' in one.get('msg', '').lower() and
                 not one.get('changed'), one)
    entries = {entry.get('serial'): entry for entry in listed.get('devices', [])}
    checks.check('check mode over a list fails for the converter whose password is wrong, and names it',
                 listed.get('failed') and entries.get('00042', {}).get('result') == 'would-change' and
                 entries.get('00043', {}).get('result') == 'not-written' and '00043: ' in listed.get('msg', '') and
                 'password' in listed.get('msg', '').lower(), listed)
    checks.check('assign in check mode with a wrong password fails',
                 assigned.get('failed') and [d.get('result') for d in assigned.get('devices', [])] == ['not-written'] and
                 '00043: ' in assigned.get('msg', ''), assigned)
    checks.check('check mode with the right password reports changed', right.get('changed') and
                 not right.get('failed'), right)
    checks.check('check mode wrote nothing', not sim.new_requests(3))


def test_many_devices(checks, ansible, sim, velmora, wrapper_log):
    """settings with a list of converters: one run of velmora apply, a result per converter."""
    targets = [sim.target(PLAIN), sim.target(PROTECTED), sim.target(FAILING)]

    def task(devices, settings, **more):
        return {'velmora.converters.settings': dict(devices=devices, tcp=targets, settings=settings,
                                                    password=PASSWORD, **more)}

    wanted = {'mode': 'tcp-server', 'listen_port': 4321, 'stopbits': 2}
    (planned,), _ = ansible.play([task(['42', '43'], wanted, executable=wrapper_log.path)], '--check', '--diff')
    checks.check('a list in check mode reports each converter that would change and writes nothing',
                 planned.get('changed') and not planned.get('failed') and
                 [(d.get('serial'), d.get('result')) for d in planned.get('devices', [])] ==
                 [('00042', 'would-change'), ('00043', 'would-change')] and not sim.new_requests(3), planned)
    diff = planned.get('diff')
    checks.check('a list\'s diff has a part per converter',
                 isinstance(diff, list) and [part.get('before_header') for part in diff] == ['device 00042',
                                                                                             'device 00043'] and
                 all('listen_port: 4321' in part.get('after', '') for part in diff), diff)
    runs = wrapper_log.runs()
    arguments = runs[-1]['argv'] if runs else []
    profile = arguments[arguments.index('--') + 1] if '--' in arguments else None
    checks.check('a list is one velmora apply of a private profile, the IDs after --',
                 len(runs) == 1 and arguments[arguments.index('--') + 2:] == ['42', '43'] and
                 runs[0]['files'].get(profile, {}).get('mode') == 0o600 and
                 json.loads(runs[0]['files'][profile]['text']) ==
                 {'version': 1, 'settings': {'mode': 'tcp-server', 'listen-port': '4321', 'stopbits': '2'}} and
                 arguments[arguments.index('--') - 1].startswith('--password-file=') and '--dry-run' in arguments,
                 runs)

    results, _ = ansible.play([task(['42', '43'], wanted), task(['00042', '43'], wanted),
                               task(['43'], {'stopbits': 1}, reset=False),
                               task(['42', '44', '99'], {'parity': 'odd'})])
    first, again, unreset, failing = results
    checks.check('a list writes and resets each converter',
                 first.get('changed') and not first.get('failed') and
                 [(d.get('result'), d.get('reset')) for d in first.get('devices', [])] ==
                 [('written', True), ('written', True)] and 'listen_port' in first['devices'][0].get('written', []) and
                 all(show(velmora, sim, device).get('listen-port') == '4321' for device in (PLAIN, PROTECTED)), first)
    checks.check('a list again is ok and unchanged',
                 again.get('changed') is False and not again.get('failed') and
                 [d.get('result') for d in again.get('devices', [])] == ['unchanged', 'unchanged'], again)
    checks.check('a list with reset false writes without a reset',
                 unreset.get('changed') and [(d.get('result'), d.get('reset')) for d in unreset.get('devices', [])] ==
                 [('written', False)], unreset)
    entries = failing.get('devices', [])
    checks.check('a list goes on past a failed converter and fails naming each that failed',
                 failing.get('failed') and failing.get('changed') and
                 [d.get('result') for d in entries] == ['written', 'not-written', 'not-found'] and
                 entries[1].get('not_written', [None])[0] == 'parity' and
                 '00044: ' in failing.get('msg', '') and '00099: not found' in failing.get('msg', '') and
                 show(velmora, sim, PLAIN).get('parity') == 'odd', failing)
    sim.new_requests()


def test_module_defaults(checks, ansible, sim):
    """The action group lets a play give executable and tcp once."""
    runs, output, _ = ansible.play_on({'localhost': {}}, [
        {'velmora.converters.facts': {}},
        {'velmora.converters.settings': {'device': '00042', 'settings': {'databits': 8}}},
    ], module_defaults={'group/velmora.converters.velmora': {'executable': ansible.velmora,
                                                             'tcp': [sim.target(PLAIN)]}})
    # No runs when Ansible refused the play (an unknown group).
    found, settings = ([run.get('localhost', {}) for run in runs] + [{}, {}])[:2]
    checks.check('module_defaults of the group reach every module',
                 [d.get('serial') for d in found.get('ansible_facts', {}).get('velmora_devices', [])] == ['00042'] and
                 not found.get('failed') and not settings.get('failed'), output)
    sim.new_requests()


def test_facts_of_devices(checks, ansible, sim):
    """facts of named converters: only those, in the order named; one missing fails the task."""
    tcp = [sim.target(PLAIN), sim.target(PROTECTED), sim.target(FAILING)]
    (named, missing), _ = ansible.play([
        {'velmora.converters.facts': dict(tcp=tcp, devices=['00044', '42'], details=True)},
        {'velmora.converters.facts': dict(tcp=tcp, devices=['43', '99'])},
    ])
    devices = named.get('ansible_facts', {}).get('velmora_devices', [])
    checks.check('facts of named converters list those, in order, with underscored keys',
                 [d.get('serial') for d in devices] == ['00044', '00042'] and not named.get('failed') and
                 'duplicate_ip' in devices[0] and 'listen_port' in devices[0].get('settings', {}) and
                 'firmware_version' in devices[0].get('status', {}), named)
    checks.check('facts of a converter that is not there fail and name it',
                 missing.get('failed') and missing.get('not_found') == ['99'] and '99' in missing.get('msg', '') and
                 [d.get('serial') for d in missing.get('ansible_facts', {}).get('velmora_devices', [])] == ['00043'],
                 missing)


def test_id_numbers(checks, collections):
    """The collection reads a device ID as velmora does, so that facts pick the converter named and a list
    refuses one converter named twice in two spellings."""
    sys.path.insert(0, collections)
    from ansible_collections.velmora.converters.plugins.module_utils.velmora import id_number

    class Refused(Exception):
        pass

    class Module:
        def fail_json(self, msg, **_):
            raise Refused(msg)

    cases = [('00042', 42), ('0', 0), ('4294967295', 4294967295), ('2147483648', 2147483648),
             # IDs above 2147483647 as the negative serial number the window shows.
             ('-294967296', 4000000000), ('-1', 4294967295), ('-2147483648', 2147483648),
             ('4294967296', None), ('-2147483649', None), ('-4294967296', None), ('-0', None), ('+5', None),
             ('4x', None), ('', None), (' 42', None), ('0x2a', None), ('99999999999', None),
             # Leading zeros, any number of them, as velmora takes them; but no digits beyond the range.
             ('000000000042', 42), ('-01', 4294967295), ('9' * 5000, None), ('\u0664\u0662', None),
             ('42\n', None)]
    for text, number in cases:
        try:
            read = id_number(Module(), 'devices', text)
        except Refused as refusal:
            read = None
            checks.check('the refusal of device ID %r names it' % text[:40],
                         repr(text[:40])[:-1] in str(refusal) and len(str(refusal)) < 200, refusal)
        checks.check('device ID %r reads as %s' % (text[:40], number), read == number, read)


def hyphenated_keys(value, path=''):
    """The keys of a task result spelt with a hyphen, which Jinja can reach only with brackets."""
    found = []
    if isinstance(value, dict):
        for key, entry in value.items():
            # The task's own arguments, as given.
            if key == 'invocation':
                continue
            if '-' in str(key):
                found.append(path + str(key))
            found.extend(hyphenated_keys(entry, path + str(key) + '.'))
    elif isinstance(value, list):
        for entry in value:
            found.extend(hyphenated_keys(entry, path + '[].'))
    return found


def test_result_names(checks, ansible, collection, completion):
    hyphenated = sorted(set(key for result in ansible.results for key in hyphenated_keys(result)))
    checks.check('no result or fact has a key with a hyphen', not hyphenated, hyphenated)
    flagged = [result for result in ansible.results if 'unreachable' in result]
    checks.check('no module result holds Ansible\'s own key unreachable', not flagged, flagged)
    # The collection's list of keys against velmora's, through the completion, which is checked against it.
    with open(completion) as file:
        keys = re.search(r'^_velmora_keys="([^"]*)"', file.read(), re.MULTILINE).group(1).split()
    with open(os.path.join(collection, 'plugins', 'module_utils', 'velmora.py')) as file:
        known = [ast.literal_eval(node.value) for node in ast.parse(file.read()).body
                 if isinstance(node, ast.Assign) and [target.id for target in node.targets] == ['SETTING_KEYS']]
    checks.check('the collection knows velmora\'s setting keys, and only those', [list(k) for k in known] == [keys],
                 (known, keys))


class WrapperLog:
    """An executable that records each command line velmora gets (and the mode and, for a profile, the text of
    each file named there) before it runs velmora."""

    def __init__(self, work, velmora):
        self.path = os.path.join(work, 'velmora-recorded')
        self.log = os.path.join(work, 'velmora-recorded.log')
        with open(self.path, 'w') as script:
            script.write(WRAPPER % (json.dumps(self.log), json.dumps(velmora)))
        os.chmod(self.path, 0o755)

    def runs(self):
        """The command lines since the last call."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            runs = [json.loads(line) for line in log]
        os.remove(self.log)
        return runs


WRAPPER = """#!/usr/bin/python3
import json, os, stat, sys
files = {}
for argument in sys.argv[1:]:
    path = argument.split('=', 1)[1] if argument.startswith('--') and '=' in argument else argument
    if os.path.isfile(path):
        # The text of a profile only: the passwords stay out of the log.
        text = open(path).read() if path.endswith('.json') else None
        files[path] = {'mode': stat.S_IMODE(os.stat(path).st_mode), 'text': text}
with open(%s, 'a') as log:
    log.write(json.dumps({'argv': sys.argv[1:], 'files': files}) + '\\n')
os.execv(%s, ['velmora'] + sys.argv[1:])
"""


def test_documentation(checks, ansible, collection):
    run = subprocess.run(['ansible-doc', '-t', 'module'] + ['velmora.converters.' + module for module in MODULES],
                         env=ansible.environment, capture_output=True, text=True, timeout=60)
    pages = run.stdout.split('> VELMORA.CONVERTERS.')[1:]
    checks.check('ansible-doc renders every module', run.returncode == 0 and len(pages) == len(MODULES),
                 run.stdout + run.stderr)
    for module, page in zip(MODULES, pages):
        # The shared options come from the documentation fragment.
        checks.check('ansible-doc renders %s' % module,
                     page.startswith(module.upper() + ' ') and 'EXAMPLES' in page and 'RETURN VALUES' in page and
                     '- executable' in page and '- tcp' in page, page)
    for source in glob.glob(os.path.join(collection, 'plugins', '*', '*.py')):
        try:
            py_compile.compile(source, cfile=os.path.join(ansible.work, 'compiled.pyc'), doraise=True)
            checks.check('%s compiles' % source, True)
        except py_compile.PyCompileError as error:
            checks.check('%s compiles' % source, False, error)
    # What Galaxy shows of the collection: its links.
    built = os.path.join(ansible.work, 'galaxy')
    run = subprocess.run(['ansible-galaxy', 'collection', 'build', collection, '--output-path', built],
                         env=ansible.environment, capture_output=True, text=True, timeout=60)
    archives = glob.glob(os.path.join(built, '*.tar.gz'))
    info = {}
    if run.returncode == 0 and len(archives) == 1:
        with tarfile.open(archives[0]) as archive:
            info = json.load(archive.extractfile('MANIFEST.json'))['collection_info']
    checks.check('the collection builds with its repository, documentation and issues links',
                 all(str(info.get(link)).startswith('https://') for link in ('repository', 'documentation', 'issues')),
                 run.stdout + run.stderr + str(info))
    # ansible-test writes into the collection it checks: it checks a copy.
    copy = os.path.join(ansible.work, 'sanity', 'ansible_collections', 'velmora', 'converters')
    shutil.copytree(collection, copy, ignore=shutil.ignore_patterns('__pycache__'))
    command = ['ansible-test', 'sanity', '--local', '--python', '%d.%d' % sys.version_info[:2]]
    for test in SANITY_TESTS:
        command.extend(['--test', test])
    run = subprocess.run(command, cwd=copy, env=ansible.environment, capture_output=True, text=True, timeout=120)
    checks.check('ansible-test sanity (%d tests) passes' % len(SANITY_TESTS),
                 run.returncode == 0 and 'ERROR' not in run.stdout + run.stderr, run.stdout + run.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--velmora', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--collections', required=True)
    parser.add_argument('--completion', help='velmora\'s bash completion, whose keys the collection must know')
    parser.add_argument('--broadcast', action='store_true',
                        help='only the broadcast tests, which need a private network namespace of their own')
    arguments = parser.parse_args()
    # The modules run in a directory of their own.
    arguments.velmora, arguments.sim = os.path.abspath(arguments.velmora), os.path.abspath(arguments.sim)
    if not shutil.which('ansible-playbook'):
        if os.environ.get('VELMORA_REQUIRE_NETNS'):
            print('FAILED: ansible-playbook is missing (package ansible-core)')
            return 1
        print('SKIPPED: ansible-playbook is missing (package ansible-core)')
        return 77
    collection = os.path.join(arguments.collections, 'ansible_collections', 'velmora', 'converters')
    checks = Checks()
    work = tempfile.mkdtemp(prefix='velmora-ansible-')
    sim = None
    try:
        # A broadcast must never leave a namespace made for the test, and neither may the
        # verification after assign, which connects to each device's new address.
        if not os.environ.get('VELMORA_IN_NETNS'):
            print('FAILED: the collection tests run only in a private network namespace (run-isolated.sh --netns)')
            return 1
        if arguments.broadcast:
            test_broadcast(checks, work, arguments.collections, arguments.velmora, arguments.sim)
            print('%d passed, %d failed' % (checks.passed, checks.failed))
            return 0 if checks.failed == 0 else 1
        sim = Simulator(arguments.sim, work)
        ansible = Ansible(work, arguments.collections, arguments.velmora)
        test_facts(checks, ansible, sim)
        test_settings(checks, ansible, sim, arguments.velmora)
        test_assign(checks, ansible, sim, arguments.velmora)
        test_loops_and_hosts(checks, ansible, sim, arguments.velmora)
        test_refused_arguments(checks, ansible, sim)
        test_check_mode_passwords(checks, ansible, sim)
        test_many_devices(checks, ansible, sim, arguments.velmora, WrapperLog(work, arguments.velmora))
        test_module_defaults(checks, ansible, sim)
        test_facts_of_devices(checks, ansible, sim)
        # Last of those that write: it protects converter 42 with a new password.
        test_passwords_and_failures(checks, ansible, sim, arguments.velmora)
        test_result_names(checks, ansible, collection, arguments.completion)
        test_id_numbers(checks, arguments.collections)
        test_documentation(checks, ansible, collection)
    finally:
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed' % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
