# Sourced by the build and test scripts: what every build folder of the
# clone shares.

# ccache keeps its default folder in the home folder, outside the clone, so
# that a fresh clone on the same machine reuses it; paths inside the clone
# are hashed relative to it, so clones in other folders hit too.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Test programs precompile the GoogleTest header; ccache caches those compiles
# only when it may ignore the header's time macros.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# GLib's slice allocator hands memory between threads in per-thread
# magazines that the sanitizers cannot see (false races, hidden leaks): plain
# malloc instead.
export G_SLICE=always-malloc

# Any ThreadSanitizer report ends the program at once with a failing exit
# code, so that CTest counts the test as failed. Set after the caller's own
# options, which therefore cannot switch this off.
mivex_tsan_options="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
case "${TSAN_OPTIONS:-}" in
  *"$mivex_tsan_options") ;;
  *) export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}$mivex_tsan_options" ;;
esac

# configure_tree <build folder> [cmake arguments...]: a Debug tree of the
# tests, warnings as errors.
configure_tree() {
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVEX_TESTS=ON -DMIVEX_WERROR=ON "$@"
}

# seed_test_costs <build folder>: a tree that has not run its tests yet gets
# the committed run times of the suites (tests/ctest_costs.txt), so that CTest
# starts the longest first instead of finding them last, with the other cores
# idle behind them. A tree that has run keeps the times CTest wrote itself.
seed_test_costs() {
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  if [ ! -s "$costs" ] && [ -f "$root/tests/ctest_costs.txt" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$root/tests/ctest_costs.txt" "$costs"
  fi
}

# run_suite <build folder> [ctest arguments...]: every test of the tree, the
# wizard's window tests inside a private Xvfb (a missing Xvfb fails here, it
# never skips them). The server must not reset when its last client leaves:
# while it resets it refuses connections, and a window test that starts in
# that moment finds no display.
run_suite() {
  local folder=$1
  shift
  seed_test_costs "$folder"
  GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    ctest --test-dir "$folder" --output-on-failure -j "${jobs:-2}" --timeout 600 "$@"
}

# run_bench_programs <build folder> <ratios file> [program arguments...]:
# runs every benchmark program of the tree (bench/programs/), printing its
# report and adding its "ratio" lines to the file. Fails when a program
# exits non-zero, prints no ratio line or writes a sanitizer report.
run_bench_programs() {
  local folder=$1 ratios=$2
  shift 2
  local program output status=0 found=0
  # A program's exit status, not tee's, decides (options local to the function).
  local -
  set -o pipefail
  output=$(mktemp)
  for program in "$folder"/bench/programs/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    found=1
    echo "== $(basename "$program")"
    if ! "$program" "$@" 2>&1 | tee "$output"; then
      echo "bench: $(basename "$program") failed" >&2
      status=1
    fi
    if ! grep '^ratio ' "$output" >> "$ratios"; then
      echo "bench: $(basename "$program") printed no ratio line" >&2
      status=1
    fi
    if grep -Eq '^(==[0-9]+==ERROR: |SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer)|runtime error: ' "$output"; then
      echo "bench: $(basename "$program") wrote a sanitizer report" >&2
      status=1
    fi
  done
  rm -f "$output"
  if [ "$found" = 0 ]; then
    echo "bench: no benchmark program in $folder/bench/programs" >&2
    status=1
  fi
  return "$status"
}
