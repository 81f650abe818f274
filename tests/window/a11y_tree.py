# Reads the accessibility tree of the applications on the session's
# accessibility bus, as a screen reader does (names, roles and states of
# every object).
#   a11y_tree.py walk              prints the number of objects read
#   a11y_tree.py wait ROLE yes|no  waits until a top-level object of that
#                                  role is shown (yes) or none is (no)
# Run with the system's python3 (it needs python3-gi and Atspi).
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    n = 1
    try:
        count = node.get_child_count()
    except Exception:
        return n
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
            child.get_name()
            child.get_role_name()
            child.get_state_set()
        except Exception:
            continue
        if child is not None and depth < 80:
            n += walk(child, depth + 1)
    return n


def apps():
    desk = Atspi.get_desktop(0)
    for i in range(desk.get_child_count()):
        app = desk.get_child_at_index(i)
        if app is not None:
            yield app


def shown(role):
    for app in apps():
        for k in range(app.get_child_count()):
            top = app.get_child_at_index(k)
            try:
                if top.get_role_name() == role and top.get_state_set().contains(Atspi.StateType.SHOWING):
                    return True
            except Exception:
                pass
    return False


if sys.argv[1] == 'walk':
    print(sum(walk(a) for a in apps()))
else:
    role, want = sys.argv[2], sys.argv[3] == 'yes'
    end = time.time() + 90
    while shown(role) != want:
        if time.time() > end:
            sys.exit('timed out waiting for %s %s' % (role, sys.argv[3]))
        time.sleep(0.1)
