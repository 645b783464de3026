#!/usr/bin/env bash
# Runs the suites (host, page, browser, real window, tooling), then prints one
# summary line. With names, runs only those suites:
#   tools/test-all.sh            every suite
#   tools/test-all.sh page e2e   the page unit tests and the real-window tests
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
logs=build/test-logs
mkdir -p "$logs" test-output
passed=0 failed=0 broken=()
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(host page browser e2e tooling)

node_suite() { # name dir [extra node flags]
  local name=$1 dir=$2; shift 2
  compgen -G "$dir/*.test.mjs" >/dev/null || return 0
  echo "== $name"
  node --test --test-timeout=240000 "$@" --test-reporter=spec --test-reporter-destination=stdout \
       --test-reporter=tap --test-reporter-destination="$logs/$name.tap" "$dir"/*.test.mjs
  local rc=$? p f
  p=$(awk '/^# pass /{print $3}' "$logs/$name.tap" | tail -1); f=$(awk '/^# fail /{print $3}' "$logs/$name.tap" | tail -1)
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
  if [ $rc -ne 0 ] && [ "${f:-0}" -eq 0 ]; then failed=$((failed + 1)); broken+=("$name"); fi
}

host_suite() {
  echo "== host"
  ctest --test-dir build --output-on-failure -j "$(nproc)" 2>&1 | tee "$logs/host.log"
  local rc=${PIPESTATUS[0]} line total f
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/host.log" | tail -1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line"); f=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - f)); failed=$((failed + f))
  elif [ $rc -ne 0 ]; then failed=$((failed + 1)); broken+=(host); fi
}

# Generated files that are committed must match what their generator makes.
tooling_suite() {
  echo "== tooling"
  if node tools/afm-widths.mjs --check; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

for suite in "${suites[@]}"; do
  case "$suite" in
    host) host_suite ;;
    page) node_suite page tests/page ;;
    browser) node_suite browser tests/browser --test-concurrency=4 ;;
    e2e) node_suite e2e tests/e2e --test-concurrency=1 ;;
    tooling) tooling_suite ;;
    *) echo "unknown suite: $suite (host, page, browser, e2e, tooling)" >&2; exit 2 ;;
  esac
done

[ ${#broken[@]} -eq 0 ] || echo "suites that failed outside a test: ${broken[*]}"
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
