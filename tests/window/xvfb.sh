# Sourced by the window tests: starts Xvfb on a free display with openbox
# (so the window can be maximised) and stops both on exit.
start_display() {
  local fdfile; fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  # Generous waits: on a loaded machine both can take seconds to come up.
  for _ in $(seq 1200); do [[ -s $fdfile ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  for _ in $(seq 1200); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  trap stop_display EXIT
}
stop_display() {
  kill "${OPENBOX_PID:-}" "${XVFB_PID:-}" 2>/dev/null || true
  wait 2>/dev/null || true
}
