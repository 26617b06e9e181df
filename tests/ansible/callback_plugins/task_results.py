# The results of a playbook as one JSON document on standard output, for the tests to read:
# {"plays": [{"tasks": [{"task": NAME, "hosts": {HOST: RESULT}}]}]}. ansible-core ships no
# such callback of its own (the "json" one comes with a separate collection), so the tests
# carry this one.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
    name: task_results
    type: stdout
    short_description: every task's result per host, as one JSON document
    description: Prints the plays, their tasks and each host's result once the playbook ends.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'task_results'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.plays = []

    def v2_playbook_on_play_start(self, play):
        self.plays.append({'play': play.get_name(), 'tasks': []})

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.plays[-1]['tasks'].append({'task': task.get_name(), 'hosts': {}})

    def record(self, result, **flags):
        entry = dict(result._result)
        entry.update(flags)
        self.plays[-1]['tasks'][-1]['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result, **kwargs):
        self.record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self.record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self.record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        document = {'plays': self.plays, 'stats': {host: stats.summarize(host) for host in hosts}}
        self._display.display(json.dumps(document, indent=4, sort_keys=True, default=str))
