# Sourced by the benchmarks that open documents in the real window: the
# display, a throw-away home, documents imported through the headless
# backend, and one run of a probe script.
#   window_bench_setup BUILD_DIR     builds the probe, starts Xvfb, makes $home
#   create_project NAME              prints the new project's id
#   import_doc PROJECT FILE PAGES    imports $home/docs/FILE, prints its id
#   run_probe SCRIPT [SED-EXPR]      runs the shared page prelude and SCRIPT
#                                    (placeholders replaced by SED-EXPR) and
#                                    prints the probe's result; the probe gets
#                                    PROBE_TIMEOUT seconds (600)
window_bench_setup() {
  build=$1
  cmake --build "$build" --target quillstone-probe quillstone-headless >/dev/null
  source "$root/tests/window/xvfb.sh"
  start_display
  home=$(mktemp -d)
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  trap 'rm -rf "$home"; stop_display' EXIT
  mkdir -p "$home/docs"
}
headless_id() {
  printf '%s\n' "$1" | "$build/quillstone-headless" 2>/dev/null |
    python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["ok"]["id"])'
}
create_project() {
  headless_id "{\"id\":1,\"cmd\":\"create_project\",\"args\":{\"name\":\"$1\",\"templateId\":null}}"
}
import_doc() {
  headless_id "{\"id\":2,\"cmd\":\"import_pdf\",\"args\":{\"projectId\":$1,\"filePath\":\"$home/docs/$2\",\"fileName\":\"$2\",\"pageCount\":$3,\"fileSize\":$(stat -c %s "$home/docs/$2"),\"md5\":\"$2\"}}"
}
run_probe() {
  cat "$root/bench/window_page.js" "$1" | sed -e "${2:-}" >"$home/probe.js"
  timeout "${PROBE_TIMEOUT:-600}" "$build/quillstone-probe" --script "$home/probe.js" 2>/dev/null | grep "^PROBE-RESULT " | cut -d" " -f2- || true
}
