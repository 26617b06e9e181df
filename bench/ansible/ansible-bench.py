#!/usr/bin/python3
"""What one settings task costs for many converters against one converter.

    ansible-bench.py --velmora PATH --sim PATH --collections DIR [--runs N (7)] [--devices N (20)]

Simulated converters on loopback TCP; as root it runs in a private network namespace of its own,
so that nothing Ansible or velmora does can leave the machine. Each round runs, in turn,
ansible-playbook with: one settings task for one converter; one settings task with `devices`
for N converters; the same N converters as a loop of N tasks, as before `devices` existed; and
a play of one debug task, which is what ansible-playbook costs before any module runs. Every
settings run writes (the values alternate between rounds). Prints the median of each and the
ratios, whole and less the empty play; then one `velmora apply` of the N converters alone.
Goal: N converters in one task under 1.5 times one converter in one task.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

FIRST_ID = 1000


def start_simulator(sim, log, count):
    devices = []
    for index in range(count + 1):
        devices += ['--device', '%d:name=Bench%d' % (FIRST_ID + index, index)]
    process = subprocess.Popen([sim, '--quiet', '--request-log', log, '--no-udp', '--tcp-port', '0'] + devices,
                               stdout=subprocess.PIPE, text=True)
    watchdog = threading.Timer(10, process.kill)
    watchdog.start()
    ports = {}
    for line in process.stdout:
        words = line.split()
        if words == ['ready']:
            break
        if words[:1] == ['tcp']:
            ports[int(words[2].split('=')[1])] = '127.0.0.1:%s' % words[1].rsplit(':', 1)[1]
    watchdog.cancel()
    if len(ports) != count + 1:
        process.kill()
        sys.exit('velmora-sim did not start')
    return process, ports


def isolate():
    """As root, runs again in a private network namespace with loopback up."""
    if os.geteuid() != 0:
        return
    if not os.environ.get('VELMORA_BENCH_NETNS'):
        os.environ['VELMORA_BENCH_NETNS'] = '1'
        os.execvp('unshare', ['unshare', '-n', '--', sys.executable] + sys.argv)
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)


def main():
    isolate()
    parser = argparse.ArgumentParser()
    parser.add_argument('--velmora', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--collections', required=True)
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--devices', type=int, default=20)
    arguments = parser.parse_args()
    if not shutil.which('ansible-playbook'):
        sys.exit('ansible-playbook is missing (package ansible-core)')
    velmora = os.path.abspath(arguments.velmora)
    work = tempfile.mkdtemp(prefix='velmora-ansible-bench-')
    sim, ports = start_simulator(os.path.abspath(arguments.sim), os.path.join(work, 'requests.log'),
                                 arguments.devices)
    try:
        environment = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.abspath(arguments.collections),
                           ANSIBLE_LOCAL_TEMP=os.path.join(work, 'ansible-local'),
                           ANSIBLE_REMOTE_TEMP=os.path.join(work, 'ansible-remote'),
                           ANSIBLE_PYTHON_INTERPRETER='/usr/bin/python3', ANSIBLE_RETRY_FILES_ENABLED='0',
                           ANSIBLE_NOCOLOR='1', HOME=work)
        # The lone converter is one of its own, so that the other runs never find it already written.
        lone = FIRST_ID
        many = list(range(FIRST_ID + 1, FIRST_ID + 1 + arguments.devices))

        def settings(baudrate, **where):
            return {'velmora.converters.settings': dict(where, executable=velmora, settings={'baudrate': baudrate})}

        plays = {
            'one converter, one task': lambda baudrate: [
                settings(baudrate, device=str(lone), tcp=[ports[lone]])],
            '%d converters, one task' % len(many): lambda baudrate: [
                settings(baudrate, devices=[str(device) for device in many], tcp=[ports[d] for d in many])],
            '%d converters, a loop of %d tasks' % (len(many), len(many)): lambda baudrate: [
                dict(settings(baudrate, device='{{ item.id }}', tcp=['{{ item.target }}']),
                     loop=[{'id': str(device), 'target': ports[device]} for device in many])],
            'no module (a debug task)': lambda baudrate: [{'ansible.builtin.debug': {'msg': 'nothing'}}],
        }
        times = dict((name, []) for name in plays)
        # What the converters hold (9600 from the start): every settings run gives them the other value.
        held = {'lone': 9600, 'many': 9600}
        for _ in range(arguments.runs):
            for name, tasks in plays.items():
                which = 'lone' if name.startswith('one') else 'many'
                if 'debug' not in name:
                    held[which] = 19200 if held[which] == 9600 else 9600
                playbook = os.path.join(work, 'play.yml')
                with open(playbook, 'w') as file:
                    json.dump([{'hosts': 'localhost', 'connection': 'local', 'gather_facts': False,
                                'tasks': tasks(held[which])}], file)
                began = time.monotonic()
                done = subprocess.run(['ansible-playbook', '-i', 'localhost,', playbook], env=environment,
                                      capture_output=True, text=True, timeout=600)
                times[name].append(time.monotonic() - began)
                if done.returncode != 0 or ('changed=' not in done.stdout):
                    sys.exit('%s failed:\n%s%s' % (name, done.stdout, done.stderr))
                if 'debug' not in name and 'changed=1' not in done.stdout:
                    sys.exit('%s wrote nothing:\n%s' % (name, done.stdout))

        medians = dict((name, statistics.median(values)) for name, values in times.items())
        empty = medians['no module (a debug task)']
        one = medians['one converter, one task']
        print('%-36s %10s %10s %22s' % ('median of %d runs' % arguments.runs, 'whole s', 'less empty', 'runs'))
        for name, value in medians.items():
            print('%-36s %10.3f %10.3f %22s' % (name, value, value - empty,
                                                ' '.join('%.2f' % t for t in times[name])))
        for name in list(plays)[1:3]:
            print('ratio %s / one converter: %.2f whole, %.2f less the empty play' % (
                name, medians[name] / one, (medians[name] - empty) / (one - empty)))

        # velmora's own part of the task with devices.
        profile = os.path.join(work, 'profile.json')
        with open(profile, 'w') as file:
            json.dump({'version': 1, 'settings': {'baudrate': '9600'}}, file)
        alone = []
        for run in range(arguments.runs):
            with open(profile, 'w') as file:
                json.dump({'version': 1, 'settings': {'baudrate': ('9600', '19200')[run % 2]}}, file)
            command = [velmora, '--json'] + ['--tcp=' + ports[d] for d in many] + ['apply', '--', profile]
            began = time.monotonic()
            subprocess.run(command + [str(d) for d in many], capture_output=True, timeout=600)
            alone.append(time.monotonic() - began)
        print('velmora apply of the %d converters alone: %.3f s (median)' % (len(many), statistics.median(alone)))
    finally:
        sim.terminate()
        sim.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
