# Floods the app's direct-channel socket from outside the web process while
# the page goes on calling: COUNT idle connections, and two that send only a
# 1 GiB length prefix. Prints JSON with the app's memory and threads before,
# during and after, and how many connections the app closed on its own.
# What a connection could cost the app is heap (RssAnon); the window's
# shared drawing buffers and mapped files (RssShmem, RssFile) come and go
# with what the page draws, so they are printed but not what the check reads.
#   python3 flood.py APP_PID SOCKET COUNT
import json, os, resource, socket, sys, time

pid, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])


def status():
    out = {}
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            k, _, v = line.partition(':')
            if k in ('VmRSS', 'RssAnon', 'RssFile', 'RssShmem', 'Threads'):
                out[k] = int(v.split()[0])
    out['fds'] = len(os.listdir(f'/proc/{pid}/fd'))
    return out


soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 200)), hard))
before = status()
peak = dict(before)
conns = []
refused = 0
for i in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        conns.append(s)
    except OSError:
        refused += 1
        s.close()
    if i % 100 == 0:
        now = status()
        for k in peak:
            peak[k] = max(peak[k], now[k])
big = []
# The app may close such a connection before its prefix is sent, or refuse it
# while its queue of new connections is full: closed by the app all the same.
big_closed = 0
for _ in range(2):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        s.sendall(b'\x00\x00\x00\x40')
        big.append(s)
    except OSError:
        big_closed += 1
        s.close()
deadline = time.time() + 4
while time.time() < deadline:
    now = status()
    for k in peak:
        peak[k] = max(peak[k], now[k])
    time.sleep(0.2)
# A connection the app has closed reads its end (or a reset) at once.
closed = big_closed
for s in conns + big:
    s.setblocking(False)
    try:
        closed += s.recv(1) == b''
    except BlockingIOError:
        pass
    except OSError:
        closed += 1
for s in conns + big:
    s.close()
print(json.dumps({'before': before, 'peak': peak, 'after': status(), 'connected': len(conns), 'refused': refused,
                  'closed_by_app': closed, 'total': len(conns) + len(big) + big_closed}))
