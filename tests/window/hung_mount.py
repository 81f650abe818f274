# A file system that never answers: mounted (inside `unshare -rm`, which
# lets an ordinary user mount FUSE in a namespace of its own) on the folder
# given, it takes the kernel's INIT and leaves every later request unanswered,
# so a stat() below it waits like one on a hung network mount, until this
# process ends. Prints "mounted" once the mount is in place.
#   unshare -rm python3 hung_mount.py FOLDER
import ctypes, os, struct, sys
mnt = sys.argv[1]
fd = os.open('/dev/fuse', os.O_RDWR)
libc = ctypes.CDLL(None, use_errno=True)
opts = f'fd={fd},rootmode=40000,user_id=0,group_id=0'.encode()
if libc.mount(b'hang', mnt.encode(), b'fuse', 0, opts) != 0:
    sys.exit('mount failed: ' + os.strerror(ctypes.get_errno()))
print('mounted', flush=True)
while True:
    buf = os.read(fd, 1 << 17)
    length, opcode, unique = struct.unpack('<IIQ', buf[:16])
    if opcode == 26:
        body = struct.pack('<IIIIHHI', 7, 19, 0, 0, 1, 1, 4096)
        os.write(fd, struct.pack('<IiQ', 16 + len(body), 0, unique) + body)
    # every other request is left unanswered: its caller waits
