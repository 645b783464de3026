#!/usr/bin/env bash
# Runs every benchmark and prints its figures, each beside the baseline it is
# measured against in the same run. Builds what the benchmarks need first.
# Never fails on a time. A benchmark that cannot run, or does not measure
# everything it should, says why and the rest go on; run.sh then ends with
# status 1 and names it last.
#
#   bench/run.sh            everything (20, 100 and 500 photos at three qualities; long)
#   bench/run.sh --quick    20 photos at "standard", small sizes elsewhere
#
# The whole output is also kept in build/bench-cache/last-run.txt.
set -u
cd "$(dirname "$0")/.."
quick=()
case "${1:-}" in
  --quick) quick=(--quick) ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac
mkdir -p build/bench-cache
exec > >(tee build/bench-cache/last-run.txt) 2>&1

not_run=()
heading() { printf '\n==== %s ====\n' "$1"; }
# A benchmark fails when it ends with another status than 0 or prints that
# something was not measured.
bench() {
  local name=$1
  shift
  heading "$name"
  local out=build/bench-cache/current.txt
  "$@" 2>&1 | tee "$out"
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $name did not run to its end (status $status)"
    not_run+=("$name")
  elif grep -qiE 'not measured|nicht gemessen' "$out"; then
    echo "FAILED: $name did not measure everything (see above)"
    not_run+=("$name")
  fi
  rm -f "$out"
}

heading "build"
tools/dev.sh configure
# One target at a time, so that one that cannot be built does not stop the others.
programs=()
for file in bench/*_bench.cpp; do [ -f "$file" ] && programs+=("$(basename "$file" .cpp)"); done
for target in bildkartothek bildkartothek-automation bench_bare_window bench_startup_probe "${programs[@]}"; do
  if cmake --build build -j --target "$target" >/dev/null 2>build/bench-cache/build-$target.log; then
    echo "built $target"
  else
    echo "FAILED: could not build $target (see build/bench-cache/build-$target.log)"
    not_run+=("build $target")
  fi
done
[ -f build/page/index.html ] || node tools/build-page.mjs

bench "PDF writer: 12-megapixel photos beside canvas only and ImageMagick" node bench/pdf-suite.mjs "${quick[@]}"
bench "Adding photos beside createImageBitmap" node bench/intake.mjs "${quick[@]}"
bench "Start to a drawn window beside a bare WebKitGTK window" node bench/startup.mjs "${quick[@]}"

# The other benchmarks, each under its own heading.
if [ -f bench/pdf.mjs ]; then
  if [ ${#quick[@]} -gt 0 ]; then bench "PDF writer memory over the report size (bench/pdf.mjs)" node bench/pdf.mjs 20
  else bench "PDF writer memory over the report size (bench/pdf.mjs)" node bench/pdf.mjs; fi
fi
for file in bench/project-*.mjs; do
  [ -f "$file" ] && bench "Project file ($file)" node "$file" "${quick[@]}"
done
for program in "${programs[@]}"; do
  if [ ! -x "build/host/$program" ]; then
    heading "$program"
    echo "not measured: build/host/$program could not be built"
    not_run+=("$program")
  elif [ "$program" = save_channel_bench ]; then
    mib=1024
    [ ${#quick[@]} -gt 0 ] && mib=256
    bench "Host save channel ($program, $mib MiB)" "build/host/$program" "$mib" "$PWD/build/bench-cache"
  else
    bench "$program" "build/host/$program"
  fi
done
mine=" bench/pdf-suite.mjs bench/intake.mjs bench/startup.mjs bench/pdf.mjs "
for file in bench/*.mjs; do
  case "$mine" in *" $file "*) continue ;; esac
  case "$file" in bench/project-*.mjs) continue ;; esac
  bench "$file" node "$file"
done

heading "done"
if [ ${#not_run[@]} -gt 0 ]; then
  printf 'FAILED (%d): %s\n' "${#not_run[@]}" "$(IFS=';'; echo "${not_run[*]}")"
  exit 1
fi
echo "every benchmark ran"
