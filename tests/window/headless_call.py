# One quillstone-headless process answering calls one after another, for the
# scripts that prepare a database before the window opens it (window tests
# and benchmarks): call(cmd, **args) gives the reply's value; a refusal ends
# the script with the command's name and the error text.
import json
import subprocess
import sys


class Headless:
    def __init__(self, binary):
        self.p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def call(self, cmd, **args):
        self.p.stdin.write(json.dumps({'id': 1, 'cmd': cmd, 'args': args}) + '\n')
        self.p.stdin.flush()
        r = json.loads(self.p.stdout.readline())
        if 'err' in r:
            sys.exit(f'{cmd}: {r["err"]}')
        return r['ok']

    def close(self):
        self.p.stdin.close()
        self.p.wait()
