#!/usr/bin/env bash
# Checks the scripts' behaviour against the real services (Xvfb, openbox, D-Bus, PulseAudio).
# usage: ScriptsTest.sh CASE SOURCE_ROOT
set -euo pipefail
case=$1
root=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/scripts-test.XXXXXX")
started=()
finish() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# A user with nothing of ours around: an empty home and temporary folder, none of the services' variables.
mkdir -p "$scratch/home" "$scratch/tmp"
# (An array, not a function: a function started in the background runs in a subshell of its own, and the pid
# signalled would be that subshell's.)
fresh_user=(env -i PATH="$PATH" LANG=C.UTF-8 USER="$(id -un)" HOME="$scratch/home" TMPDIR="$scratch/tmp")

# Fails unless folder $1 is empty; lists what is there.
expect_empty() {
  local left
  left=$(find "$1" -mindepth 1 | head -n 20)
  [ -z "$left" ] || fail "$2:"$'\n'"$left"
}

# Whether a process is still running (a zombie waiting for its parent is not).
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Every descendant of process $1, one "pid name" a line.
descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (pid in parent) {
        for (p = parent[pid]; p != "" && p > 1; p = parent[p])
          if (p == root) { print pid, name[pid]; break }
      }
    }'
}

# Waits up to $1 seconds (on the wall clock, whatever the load) for a command to hold.
within() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

none_running() { local pid; for pid in "$@"; do running "$pid" && return 1; done; return 0; }

# The services and the command are up; the signal $1 reaches scripts/test-services: soon every
# process it started has ended, and (unless the script itself was killed outright) its folder is gone.
services_end_on() {
  local signal=$1 ready="$scratch/ready" pid tree
  # shellcheck disable=SC2016  # (the command's own arguments)
  # Started like a terminal's foreground job: SIGINT handled as usual, not ignored as in a background job.
  "${fresh_user[@]}" env --default-signal=INT "$root/scripts/test-services" \
    bash -c 'touch "$1"; exec sleep 600' _ "$ready" >"$scratch/out" 2>&1 &
  pid=$!
  started+=("$pid")
  within 120 test -e "$ready" || { cat "$scratch/out" >&2; fail "the services did not come up within 120 s"; }

  tree=$(descendants "$pid")
  local name
  for name in Xvfb openbox dbus-daemon pulseaudio sleep; do
    grep -qw "$name" <<<"$tree" || fail "no $name among the processes started:"$'\n'"$tree"
  done
  local pids
  mapfile -t pids < <(awk '{print $1}' <<<"$tree")

  # (Nothing is left to wait for after SIGKILL: no job report from bash then.)
  [ "$signal" != KILL ] || disown "$pid"
  kill -"$signal" "$pid"
  within 30 none_running "$pid" "${pids[@]}" || fail "still running 30 s after SIG$signal:"$'\n'"$(ps -o pid,stat,comm -p "$(IFS=,; echo "${pids[*]}")")"
  if [ "$signal" != KILL ]; then
    local status=0
    wait "$pid" || status=$?
    local expected=$((128 + $(kill -l "$signal")))
    [ "$status" -eq "$expected" ] || fail "exit status $status after SIG$signal, expected $expected"
    expect_empty "$scratch/tmp" "temporary folders left behind"
  fi
}


# A small tree in which scripts/test runs for real over stand-ins: builds and test runs that say what they do, wait
# or fail when the test asks (files in $stubs), and check that each kind's run goes beside the next kind's build.
stub_tree() {
  tree="$scratch/tree"
  stubs="$scratch/stubs"
  mkdir -p "$tree/scripts" "$stubs/bin"
  cp "$root/scripts/test" "$root/scripts/guard" "$tree/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
  printf '#!/bin/sh\nexec "$@"\n' >"$tree/scripts/test-services"
  cat >"$tree/scripts/build" <<'STUB'
#!/usr/bin/env bash
kind=$1
mkdir -p "$(dirname "$0")/../build/$kind"
echo "build $kind at priority $(nice)"
touch "$STUBS/building-$kind"
if [ "$kind" = tsan ]; then
  # The plain run goes on meanwhile.
  for _ in $(seq 1200); do [ -e "$STUBS/ran-test" ] && break; sleep 0.1; done
  [ -e "$STUBS/ran-test" ] || { echo "the plain run did not start beside this build"; exit 7; }
fi
if [ "$kind" = gcc ]; then
  # The last run goes on meanwhile.
  for _ in $(seq 300); do [ -e "$STUBS/ran-asan" ] && break; sleep 0.1; done
  [ -e "$STUBS/ran-asan" ] || { echo "the AddressSanitizer run did not start beside the GCC check"; exit 7; }
fi
if [ -e "$STUBS/fail-$kind" ]; then
  # Once the test has seen what runs.
  for _ in $(seq 1200); do [ -e "$STUBS/go" ] && break; sleep 0.1; done
  exit 1
fi
[ ! -e "$STUBS/hold-build-$kind" ] || { sleep 600 & wait; }
STUB
  cat >"$stubs/bin/ctest" <<'STUB'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case $1 in --test-dir) dir=$2; shift ;; --output-log) log=$2; shift ;; esac
  shift
done
kind=$(basename "$dir")
touch "$STUBS/ran-$kind"
echo "run $kind at priority $(nice)"
if [ "$kind" = test ] && [ -e "$STUBS/await-asan-build" ]; then
  # The builds go on to the next kind meanwhile.
  for _ in $(seq 1200); do [ -e "$STUBS/building-asan" ] && break; sleep 0.1; done
  [ -e "$STUBS/building-asan" ] || { echo "the AddressSanitizer build did not begin beside the plain run"; exit 7; }
fi
[ ! -e "$STUBS/hold-$kind" ] || { sleep 600 & wait; }
printf '1/1 Test #1: %s.Case ...   Passed    0.01 sec\n\n100%% tests passed, 0 tests failed out of 1\n' "$kind" | tee "$log"
STUB
  chmod +x "$tree/scripts/"* "$stubs/bin/ctest"
  # (Started like a terminal's foreground job: SIGINT handled as usual, not ignored as in a background job.)
  stub_env=("${fresh_user[@]}" PATH="$stubs/bin:$PATH" STUBS="$stubs" env --default-signal=INT)
}

# scripts/test is stopped by signal $1 while a run and a build go side by side, or fails a build there (`build`):
# soon nothing it started runs any more, and its status says why.
test_ends_beside_a_build() {
  stub_tree
  touch "$stubs/hold-test"
  if [ "$1" = build ]; then touch "$stubs/fail-tsan"; else touch "$stubs/hold-build-tsan"; fi
  "${stub_env[@]}" "$tree/scripts/test" >"$scratch/out" 2>&1 &
  local pid=$!
  started+=("$pid")
  within 120 test -e "$stubs/ran-test" -a -e "$stubs/building-tsan" || { cat "$scratch/out" >&2; fail "no run beside the build within 120 s"; }
  local pids
  mapfile -t pids < <(descendants "$pid" | awk '{print $1}')
  if [ "$1" = build ]; then touch "$stubs/go"; else kill -"$1" "$pid"; fi
  within 30 none_running "$pid" "${pids[@]}" || fail "still running 30 s on:"$'\n'"$(ps -o pid,stat,comm -p "$(IFS=,; echo "${pids[*]}")")"
  local status=0 expected=1
  wait "$pid" || status=$?
  [ "$1" = build ] || expected=$((128 + $(kill -l "$1")))
  [ "$status" -eq "$expected" ] || { cat "$scratch/out" >&2; fail "exit status $status, expected $expected"; }
}

case "$case" in
  ServicesLeaveNothingBehind)
    # A client of every service runs; the command's status comes back; nothing is left in the temporary folder and
    # nothing was written into the home folder (no audio cookie, no caches).
    status=0
    # shellcheck disable=SC2016  # (expanded by the command)
    "${fresh_user[@]}" "$root/scripts/test-services" bash -c '
      set -e
      pactl info >/dev/null
      pactl list short sinks | grep -q test_sink
      xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames >/dev/null
      touch "$HOME/written-by-the-command"
      exit 3' >"$scratch/out" 2>&1 || status=$?
    [ "$status" -eq 3 ] || { cat "$scratch/out" >&2; fail "exit status $status, expected the command's 3"; }
    expect_empty "$scratch/tmp" "temporary folders left behind"
    expect_empty "$scratch/home" "files written into the home folder"
    ;;
  GuardStoppedWhileItStartsItsCommandEndsIt)
    # The wrapper is told to stop while its command already runs but before the wrapper itself has gone on from
    # starting it, as on a loaded machine (the test services stop their probe window once the window manager shows
    # it): the command ends with it rather than living on in a session of its own. strace holds the wrapper in its
    # first fork, the command's start, until the stop has come.
    command -v strace >/dev/null || fail "strace is missing (scripts/setup installs it)"
    # A machine may forbid tracing (a container's seccomp, Yama's ptrace scope): the case is then skipped, and says so.
    strace -f -qq -o /dev/null true >"$scratch/out" 2>&1 ||
      { cat "$scratch/out" >&2; echo "SKIPPED: strace cannot trace here" >&2; exit 77; }
    marks="$scratch/started"
    # shellcheck disable=SC2016  # (the command's own arguments)
    strace -f -qq -o /dev/null -e trace=clone,clone3,fork,vfork \
      -e inject=clone,clone3,fork,vfork:delay_exit=3000000:when=1 \
      "$root/scripts/guard" sh -c 'echo "$$ $PPID" >"$1.part" && mv "$1.part" "$1" && exec sleep 600' _ "$marks" \
      >"$scratch/out" 2>&1 &
    tracer=$!
    started+=("$tracer")
    within 120 test -s "$marks" || { cat "$scratch/out" >&2; fail "the command did not start within 120 s"; }
    read -r command wrapper <"$marks"
    started+=("$command")
    kill -TERM "$wrapper"
    within 30 none_running "$wrapper" || fail "the wrapper still runs 30 s after SIGTERM"
    within 30 none_running "$command" \
      || fail "the command outlived its stopped wrapper: $(ps -o pid=,ppid=,args= -p "$command")"
    status=0
    wait "$tracer" || status=$?
    [ "$status" -eq 143 ] || { cat "$scratch/out" >&2; fail "exit status $status after SIGTERM, expected 143"; }
    ;;
  ServicesEndOnSigint) services_end_on INT ;;
  ServicesEndOnSigterm) services_end_on TERM ;;
  ServicesEndWithAKilledScript) services_end_on KILL ;;
  BuildsOfOneKindTakeTurns)
    # Two builds of one kind at once, in a small tree whose build step refuses to run twice at the same time and
    # holds until the test lets it go: the second build waits for the first, says so, and both succeed.
    tree="$scratch/tree"
    mkdir -p "$tree/scripts"
    cp "$root/scripts/build" "$tree/scripts/"
    cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(TakeTurns NONE)
add_custom_target(step ALL COMMAND sh -c
                  "mkdir busy && i=0 && while [ ! -e go ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done && rmdir busy"
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" VERBATIM)
CMAKE
    "$tree/scripts/build" test >"$scratch/first" 2>&1 &
    first=$!
    started+=("$first")
    within 120 test -d "$tree/busy" || { cat "$scratch/first" >&2; fail "the first build did not start its step within 120 s"; }
    "$tree/scripts/build" test >"$scratch/second" 2>&1 &
    second=$!
    started+=("$second")
    within 120 grep -q "waiting" "$scratch/second" || { cat "$scratch/second" >&2; fail "the second build did not say it waits within 120 s"; }
    touch "$tree/go"
    wait "$first" || { cat "$scratch/first" >&2; fail "the first build failed"; }
    wait "$second" || { cat "$scratch/second" >&2; fail "the second build failed"; }
    ;;
  BuildStartsAfreshWithAnotherCompiler)
    # A build folder configured with one compiler (a GCC build folder from before Clang was the default), built
    # again with another: the build uses the compiler asked for, with the kind's settings. On a change of compiler
    # CMake drops its cache itself and then configures without them.
    tree="$scratch/tree"
    mkdir -p "$tree/scripts"
    cp "$root/scripts/build" "$tree/scripts/"
    cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(Compilers CXX)
add_custom_target(step ALL COMMAND sh -c "echo '${CMAKE_CXX_COMPILER}' >compiler; echo '${CMAKE_BUILD_TYPE}' >type"
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" VERBATIM)
CMAKE
    build="$tree/build/test"
    clang=$(command -v clang++-19) gcc=$(command -v g++)
    # Another name for the default compiler: one file, but another compiler to CMake, which drops its cache for it.
    link="$scratch/bin dir/c++"
    mkdir -p "${link%/*}"
    ln -s "$clang" "$link"
    # Each run: whether the folder must keep what it built (the same compiler, however asked for), the compiler
    # CMake must use, and the extra arguments.
    while IFS='|' read -r kept expected args; do
      extra=()
      [ -n "$args" ] && IFS='|' read -ra extra <<<"$args"
      [ -d "$build/CMakeFiles" ] && touch "$build/CMakeFiles/mark"
      "$tree/scripts/build" test "${extra[@]}" </dev/null >"$scratch/out" 2>&1 \
        || { cat "$scratch/out" >&2; fail "the build with [${extra[*]}] failed"; }
      [ "$(cat "$tree/compiler")" = "$expected" ] || fail "[${extra[*]}] built with $(cat "$tree/compiler"), not $expected"
      [ "$(cat "$tree/type")" = Debug ] || fail "after [${extra[*]}] the build type is $(cat "$tree/type")"
      [ "$kept" = no ] || [ -e "$build/CMakeFiles/mark" ] || fail "[${extra[*]}] started afresh with the same compiler"
    done <<EOF
no|$gcc|-DCMAKE_CXX_COMPILER=g++
no|$clang|
no|$gcc|-DCMAKE_CXX_COMPILER:FILEPATH=g++
no|$clang|
yes|$clang|
yes|$clang|-DCMAKE_CXX_COMPILER=$clang
no|$link|-DCMAKE_CXX_COMPILER=$link
no|$gcc|-D|CMAKE_CXX_COMPILER=g++
yes|$gcc|-D|CMAKE_CXX_COMPILER=g++
no|$clang|
EOF
    # A compiler that is not there fails the build before the folder loses anything.
    touch "$build/CMakeFiles/mark"
    if "$tree/scripts/build" test -DCMAKE_CXX_COMPILER=no-such-compiler </dev/null >"$scratch/out" 2>&1; then
      fail "a build with a compiler that is not there succeeded"
    fi
    grep -q "no compiler 'no-such-compiler'" "$scratch/out" || { cat "$scratch/out" >&2; fail "no word of the missing compiler"; }
    [ -e "$build/CMakeFiles/mark" ] || fail "a compiler that is not there cost the folder what it had built"
    ;;
  BuildKeepsTheUsersGlibcTunables)
    # The build asks glibc for huge pages, for the compiler's memory, beside a user's own tunables: a user's own
    # choice of the same tunable (0: none, 2: reserved pages) is the user's to make and stays in force.
    tree="$scratch/tree"
    mkdir -p "$tree/scripts"
    cp "$root/scripts/build" "$tree/scripts/"
    cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(Tunables NONE)
add_custom_target(step ALL COMMAND sh -c "ld.so --list-tunables | grep -E 'malloc.(hugetlb|check):' >tunables"
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" VERBATIM)
CMAKE
    for given in unset "" "glibc.malloc.hugetlb=0" "glibc.malloc.check=0:glibc.malloc.hugetlb=2"; do
      case "$given" in
        unset) setting=(env -u GLIBC_TUNABLES); expected="hugetlb: 0x1" ;;
        "") setting=(env GLIBC_TUNABLES=); expected="hugetlb: 0x1" ;;
        *hugetlb=0) setting=(env "GLIBC_TUNABLES=$given"); expected="hugetlb: 0x0" ;;
        *) setting=(env "GLIBC_TUNABLES=$given"); expected="hugetlb: 0x2" ;;
      esac
      rm -rf "$tree/build" "$tree/tunables"
      "${setting[@]}" "$tree/scripts/build" test >"$scratch/out" 2>&1 || { cat "$scratch/out" >&2; fail "the build failed"; }
      grep -q "$expected" "$tree/tunables" || fail "GLIBC_TUNABLES [$given]: the build's step saw $(cat "$tree/tunables")"
      case "$given" in
        *check=0*) grep -q "check: 0 " "$tree/tunables" || fail "the user's other tunable was lost: $(cat "$tree/tunables")" ;;
      esac
    done
    ;;
  TestRunsEachKindBesideTheNextBuild)
    # The plain run goes while ThreadSanitizer's build does (the stand-in build fails otherwise), at the priority
    # it was started with (the normal one, unless the caller itself runs niced) and the builds at the lowest; the
    # builds go on without waiting for the runs (the plain run still goes when AddressSanitizer's build begins);
    # each step's output shows whole and in order, and the counts add up.
    stub_tree
    touch "$stubs/await-asan-build"
    "${stub_env[@]}" "$tree/scripts/test" >"$scratch/out" 2>&1 || { cat "$scratch/out" >&2; fail "scripts/test failed"; }
    got=$(grep -E '^(build|run) |^[0-9]+ passed' "$scratch/out")
    own=$(nice)
    expected="build test at priority $own
run test at priority $own
build tsan at priority 19
run tsan at priority $own
build asan at priority 19
run asan at priority $own
build gcc at priority 19
3 passed, 0 failed"
    [ "$got" = "$expected" ] || fail "scripts/test said:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
    [ -e "$stubs/building-gcc" ] || fail "no GCC check"
    ;;
  TestFailsWhenTheGccCheckFails)
    # The GCC check beside the last run fails: scripts/test fails, shows the check's output and names it.
    stub_tree
    touch "$stubs/fail-gcc" "$stubs/go"
    status=0
    "${stub_env[@]}" "$tree/scripts/test" >"$scratch/out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || { cat "$scratch/out" >&2; fail "exit status $status, expected 1"; }
    grep -q "^build gcc at priority 19$" "$scratch/out" || { cat "$scratch/out" >&2; fail "the check's output is not shown"; }
    grep -q "gcc: the GCC check" "$scratch/out" || { cat "$scratch/out" >&2; fail "the check is not named as failed"; }
    grep -q "^3 passed, 1 failed$" "$scratch/out" || { cat "$scratch/out" >&2; fail "the counts do not say it"; }
    ;;
  TestEndsOnSigtermBesideABuild) test_ends_beside_a_build TERM ;;
  TestEndsOnSigintBesideABuild) test_ends_beside_a_build INT ;;
  TestEndsWhenABuildBesideARunFails) test_ends_beside_a_build build ;;
  *) fail "no case $case" ;;
esac
echo "passed: $case"
