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
import glob
import json
import os
import py_compile
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

# Dummy passwords, distinctive enough that any copy of them in an output is found.
PASSWORD = 'Qv7-secret'
WRONG_PASSWORD = 'Wx3-wrongpw'
NEW_PASSWORD = 'Nz5-newpass'

PLAIN, PROTECTED, FAILING = 42, 43, 44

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

    def __init__(self, path, work, arguments=None, prefix=(), listeners=3):
        self.log = os.path.join(work, 'requests.log')
        if arguments is None:
            arguments = ['--no-udp', '--tcp-port', '0',
                         '--device', '%d:name=Workshop' % PLAIN,
                         '--device', '%d:name=Store,password=%s' % (PROTECTED, PASSWORD),
                         '--device', '%d:name=Flaky' % FAILING,
                         # parity (attribute 25) cannot be written: a commit stops half-way.
                         '--fault', 'status:%d:set-25:2' % FAILING]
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

    def new_requests(self, operation):
        """The requests of one operation (3: set) received since the last call."""
        with open(self.log) as log:
            lines = log.read().splitlines()
        fresh, self.mark = lines[self.mark:], len(lines)
        return [line for line in fresh if ' op=%d ' % operation in line]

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

    def play(self, tasks, *options):
        """Runs the tasks on localhost; the results of each task, and the whole output."""
        for task in tasks:
            for name, arguments in task.items():
                if name.startswith('velmora.'):
                    arguments.setdefault('executable', self.velmora)
        self.count += 1
        playbook = os.path.join(self.work, 'play%d.yml' % self.count)
        with open(playbook, 'w') as file:
            json.dump([{'hosts': 'localhost', 'connection': 'local', 'gather_facts': False,
                        'tasks': [dict(task, ignore_errors=True) for task in tasks]}], file)
        run = subprocess.run(['ansible-playbook', '-i', 'localhost,', playbook] + list(options),
                             env=self.environment, capture_output=True, text=True, timeout=120)
        output = run.stdout + run.stderr
        self.outputs.append(output)
        # -v lines come before the callback's document, which starts on a line of its own.
        lines = run.stdout.splitlines()
        start = max((i for i, line in enumerate(lines) if line == '{'), default=None)
        if start is None:
            raise RuntimeError('ansible-playbook printed no JSON document:\n' + output)
        document = json.loads('\n'.join(lines[start:]))
        return [task['hosts']['localhost'] for task in document['plays'][0]['tasks']], output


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
                 unreachable.get('failed') and [u['target'] for u in unreachable.get('unreachable', [])] ==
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
    ], '-vvv')
    right, renewed, renewed_again, failed = results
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

    leaks = [password for password in (PASSWORD, WRONG_PASSWORD, NEW_PASSWORD)
             if any(password in output for output in ansible.outputs)]
    checks.check('no password appears in any output, -vvv included', not leaks, leaks)
    leftovers = os.listdir(ansible.environment['TMPDIR'])
    checks.check('the password files are gone', not [name for name in leftovers if name.startswith('velmora-')],
                 leftovers)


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
        if arguments.broadcast:
            # A broadcast must never leave a namespace made for the test.
            if not os.environ.get('VELMORA_IN_NETNS'):
                print('FAILED: --broadcast runs only in a private network namespace (run-isolated.sh --netns)')
                return 1
            test_broadcast(checks, work, arguments.collections, arguments.velmora, arguments.sim)
            print('%d passed, %d failed' % (checks.passed, checks.failed))
            return 0 if checks.failed == 0 else 1
        sim = Simulator(arguments.sim, work)
        ansible = Ansible(work, arguments.collections, arguments.velmora)
        test_facts(checks, ansible, sim)
        test_settings(checks, ansible, sim, arguments.velmora)
        test_assign(checks, ansible, sim, arguments.velmora)
        test_passwords_and_failures(checks, ansible, sim, arguments.velmora)
        test_documentation(checks, ansible, collection)
    finally:
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed' % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
