# The resident size of the web process of the window whose HOME is the given
# folder, written to FILE as "SEQUENCE KB" ten times a second for the page
# to read (bench/window_page.js: sampleRss, rss).
#   python3 bench/rss_sampler.py FILE HOME &
import os
import sys
import time

from main_thread_cpu import comm, ours


def rss(pid):
    try:
        for line in open(f'/proc/{pid}/status'):
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


seq = 0
while True:
    pids = [int(d) for d in os.listdir('/proc') if d.isdigit() and comm(d).startswith('WebKitWebProces')]
    kb = max((rss(p) for p in pids if ours(p, sys.argv[2])), default=0)
    seq += 1
    with open(sys.argv[1] + '.tmp', 'w') as f:
        f.write(f'{seq} {kb}\n')
    os.replace(sys.argv[1] + '.tmp', sys.argv[1])
    time.sleep(0.1)
