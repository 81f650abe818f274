# The CPU time of the main thread of the web process of the window whose HOME
# is the given folder, sampled every 2 ms and appended to FILE as
# "EPOCH_MS PID CPU_MS" (the thread's time on a CPU so far, from its
# schedstat in nanoseconds, else from utime + stime in clock ticks). The
# page's stalls, given in the same clock, are then told apart: a main thread
# that ran through a stall against one the OS did not run (see
# stall_cpu() below, which the benchmarks import).
# With a third argument, a folder, each web process found is also recorded
# by `perf record` (its main thread, with call chains, in the same clock) to
# DIR/perf-PID.data, and cpu_split() says what kind of work a stretch of the
# thread's CPU time went to.
# The memory of the window's web process and of the heading scan's own web
# process ("quillstone-scan") is appended every MEM_MS to FILE.mem as
# "EPOCH_MS PID KIND RSS_KB MAPPINGS" (KIND "window" or "scan"); the scan's
# process is not sampled for CPU: the page's stalls are the window's.
#   python3 bench/main_thread_cpu.py FILE HOME [PERF_DIR] &
import os
import re
import signal
import subprocess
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


MEM_MS = 500


def scan_pids(home):
    return [int(d) for d in os.listdir('/proc') if d.isdigit() and comm(d) == 'quillstone-scan' and ours(d, home)]


def memory(pid):
    # (RSS in kB, number of mappings), or None once the process is gone.
    try:
        rss = next(int(line.split()[1]) for line in open(f'/proc/{pid}/status') if line.startswith('VmRSS:'))
        with open(f'/proc/{pid}/maps', 'rb') as f:
            maps = f.read().count(b'\n')
        return rss, maps
    except (OSError, StopIteration, ValueError):
        return None


def sample(path, home, perf_dir=None):
    # Every web process of the window is sampled, and the processes are
    # looked for again every 100 ms: a window started while the last one's
    # web process is still ending gets its own sampled from its start. With
    # `perf_dir`, each process's main thread is also recorded by perf.
    pids = []
    looked = 0
    recorded = set()
    recorders = []

    def stop(*_):
        for r in recorders:
            if r.poll() is None:
                r.send_signal(signal.SIGINT)
        for r in recorders:
            try:
                r.wait(timeout=20)
            except subprocess.TimeoutExpired:
                r.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    scans = []
    noted = 0
    with open(path, 'a', buffering=1) as out, open(path + '.mem', 'a', buffering=1) as mem:
        while True:
            now = time.time() * 1000
            if now - looked >= 100 or not pids:
                pids = find_all(home)
                scans = scan_pids(home)
                looked = now
            if now - noted >= MEM_MS:
                noted = now
                for kind, group in (('window', pids), ('scan', scans)):
                    for pid in group:
                        m = memory(pid)
                        if m:
                            mem.write(f'{now:.1f} {pid} {kind} {m[0]} {m[1]}\n')
            for pid in pids:
                used = cpu_ms(pid)
                if used is None:
                    continue
                out.write(f'{time.time() * 1000:.1f} {pid} {used:.2f}\n')
                if perf_dir and pid not in recorded:
                    recorded.add(pid)
                    recorders.append(subprocess.Popen(
                        ['perf', 'record', '-q', '-k', 'CLOCK_REALTIME', '-F', '997', '-g', '-t', str(pid),
                         '-o', os.path.join(perf_dir, f'perf-{pid}.data')],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.002)


def load_memory(path):
    # {(kind, pid): (peak RSS kB, peak mappings, last RSS kB, last mappings)}.
    seen = {}
    try:
        lines = open(path + '.mem').read().splitlines()
    except OSError:
        return seen
    for line in lines:
        parts = line.split()
        if len(parts) != 5:
            continue
        key, rss, maps = (parts[2], int(parts[1])), int(parts[3]), int(parts[4])
        peak_rss, peak_maps, _, _ = seen.get(key, (0, 0, 0, 0))
        seen[key] = (max(peak_rss, rss), max(peak_maps, maps), rss, maps)
    return seen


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


# The kinds of work told apart by a sample's call chain (leaf first).
_GC = re.compile(r'JSC::(Heap|SlotVisitor|MarkedSpace|MarkedBlock|BlockDirectory|LocalAllocator|GCActivityCallback|'
                 r'IncrementalSweeper|EdenGCActivityCallback|FullGCActivityCallback|Subspace|PreciseAllocation)|'
                 r'GCThread|collectIfNecessary|sweep', re.I)
_PAINT = ('libcairo', 'libpixman', 'libfreetype', 'libharfbuzz', 'libfontconfig', 'libpng', 'libjpeg', 'libwebp')


def _kind(chain):
    syms = [sym for sym, _ in chain]
    if any('smap' in sym for sym in syms):
        return 'smaps poll'
    if any(_GC.search(sym) for sym in syms):
        return 'JSC GC'
    for sym, dso in chain:
        if 'kernel' in dso:
            continue
        if 'libjavascriptcoregtk' in dso:
            return 'JSC'
        if 'libwebkit2gtk' in dso:
            return 'WebCore'
        if any(p in dso for p in _PAINT):
            return 'paint/text'
        if dso in ('[unknown]', '') or dso.startswith('/tmp/perf-') or 'JIT' in dso:
            return 'JS code'
        return 'other ' + os.path.basename(dso).split('.so')[0]
    return 'kernel'


def load_perf(perf_dir):
    # [(epoch ms, kind, leaf symbol)] of every recorded sample, in time order.
    samples = []
    for name in sorted(os.listdir(perf_dir)) if perf_dir and os.path.isdir(perf_dir) else []:
        if not name.endswith('.data'):
            continue
        text = subprocess.run(['perf', 'script', '-i', os.path.join(perf_dir, name), '-F', 'time,ip,sym,dso'],
                              capture_output=True, text=True).stdout
        for block in text.split('\n\n'):
            lines = block.strip().splitlines()
            if not lines:
                continue
            try:
                t = float(lines[0].strip().rstrip(':')) * 1000
            except ValueError:
                continue
            chain = []
            for line in lines[1:]:
                m = re.match(r'\s*[0-9a-f]+ (.*) \((.*)\)$', line)
                if m:
                    chain.append((m.group(1), m.group(2)))
            samples.append((t, _kind(chain), chain[0][0] if chain else '?'))
    samples.sort()
    return samples


def cpu_split(perf_samples, start, end, cpu):
    # What the thread's `cpu` ms over [start, end] went to, by the share of
    # the perf samples in it: "JS code 40, WebCore 12, ...", largest first.
    import bisect
    lo = bisect.bisect_left(perf_samples, (start,))
    hi = bisect.bisect_right(perf_samples, (end, '\uffff'))
    inside = perf_samples[lo:hi]
    if not inside:
        return 'no samples'
    kinds = {}
    for _, kind, _ in inside:
        kinds[kind] = kinds.get(kind, 0) + 1
    scale = (cpu or 0) / len(inside)
    return ', '.join(f'{k} {n * scale:.0f}' for k, n in sorted(kinds.items(), key=lambda kv: -kv[1]))


def top_symbols(perf_samples, start, end, count=4):
    import bisect
    lo = bisect.bisect_left(perf_samples, (start,))
    hi = bisect.bisect_right(perf_samples, (end, '\uffff'))
    syms = {}
    for _, _, sym in perf_samples[lo:hi]:
        syms[sym] = syms.get(sym, 0) + 1
    return ', '.join(f'{s[:48]} {n}' for s, n in sorted(syms.items(), key=lambda kv: -kv[1])[:count])


if __name__ == '__main__':
    sample(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
