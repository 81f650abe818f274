# The CPU time of the main thread of the web process of the window whose HOME
# is the given folder, sampled every 2 ms and appended to FILE as
# "EPOCH_MS PID CPU_MS" (the thread's time on a CPU so far, from its
# schedstat in nanoseconds, else from utime + stime in clock ticks). The
# page's stalls, given in the same clock, are then told apart: a main thread
# that ran through a stall against one the OS did not run (see
# stall_cpu() below, which the benchmarks import).
#   python3 bench/main_thread_cpu.py FILE HOME &
import os
import sys
import time

TICK_MS = 1000 / os.sysconf('SC_CLK_TCK')


def comm(pid):
    try:
        return open(f'/proc/{pid}/comm').read().strip()
    except OSError:
        return ''


def ours(pid, home):
    try:
        return f'HOME={home}'.encode() in open(f'/proc/{pid}/environ', 'rb').read().split(b'\0')
    except OSError:
        return False


def cpu_ms(pid):
    # The main thread's id is the process's.
    try:
        return int(open(f'/proc/{pid}/task/{pid}/schedstat').read().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        pass
    try:
        stat = open(f'/proc/{pid}/task/{pid}/stat').read()
        fields = stat[stat.rindex(')') + 2:].split()
        return (int(fields[11]) + int(fields[12])) * TICK_MS
    except (OSError, ValueError, IndexError):
        return None


def find_all(home):
    return [int(d) for d in os.listdir('/proc') if d.isdigit() and comm(d).startswith('WebKitWebProces') and ours(d, home)]


def sample(path, home):
    # Every web process of the window is sampled, and the processes are
    # looked for again every 100 ms: a window started while the last one's
    # web process is still ending gets its own sampled from its start.
    pids = []
    looked = 0
    with open(path, 'a', buffering=1) as out:
        while True:
            now = time.time() * 1000
            if now - looked >= 100 or not pids:
                pids = find_all(home)
                looked = now
            for pid in pids:
                used = cpu_ms(pid)
                if used is not None:
                    out.write(f'{time.time() * 1000:.1f} {pid} {used:.2f}\n')
            time.sleep(0.002)


def load(path):
    samples = []
    for line in open(path):
        parts = line.split()
        if len(parts) == 3:
            samples.append((float(parts[0]), int(parts[1]), float(parts[2])))
    return samples


def _at(samples, t, pid):
    # The thread's CPU time at epoch ms t, between the samples around it.
    before = after = None
    for s in samples:
        if s[1] != pid:
            continue
        if s[0] <= t:
            before = s
        else:
            after = s
            break
    if before is None or after is None:
        return None
    span = after[0] - before[0]
    return before[2] + (after[2] - before[2]) * ((t - before[0]) / span if span > 0 else 0)


def stall_cpu(samples, start, end):
    # The main thread's CPU ms over [start, end] (epoch ms), or None when the
    # samples do not cover it. Of several web processes sampled then (the
    # last window's one ending), the one that ran most is the page's.
    pids = {s[1] for s in samples if start <= s[0] <= end} or {s[1] for s in samples if s[0] <= start}
    found = []
    for pid in pids:
        a, b = _at(samples, start, pid), _at(samples, end, pid)
        if a is not None and b is not None:
            found.append(b - a)
    return max(found) if found else None


if __name__ == '__main__':
    sample(sys.argv[1], sys.argv[2])
