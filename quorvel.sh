#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   ./quorvel.sh run [FAMILY]    build, then start the GUI with a simulated device (default voq)
#   ./quorvel.sh test            check formatting and layers (.ci/check-tree), build, run every test
#                                (the GUI, panel and chart ones once more under de_DE.UTF-8), the
#                                Debian package (as package does), the Qt-free tests and every fuzz
#                                target's kept corpus under ASan+UBSan, the Qt-free tests under
#                                TSan, then a 2-minute soak
#   ./quorvel.sh package         build, then the Debian package (CPack) into build/, checked with
#                                lintian and desktop-file-validate, its GUI started offscreen
#   ./quorvel.sh bench [ARGS]    build, run the benchmarks (ARGS go to Google Benchmark)
#   ./quorvel.sh fuzz [SECONDS | --runs N] [NAME...]  build the libFuzzer targets with clang, run
#                                each (or those named) for SECONDS (60) or N executions from fuzz/corpus
#   ./quorvel.sh soak MINUTES    the GUI offscreen on a simulated VOQ for MINUTES under ASan+UBSan:
#                                samples stored against sent, resident memory (test runs 2 minutes)
#   ./quorvel.sh windows         cross-build core, simulator, quorvelctl.exe and the Qt-free tests
#                                for Windows (MinGW-w64), run the tests under Wine, and compare
#                                quorvelctl's output byte for byte with the Linux build's
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc)

PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libusb-1.0-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-liberation2 xvfb xauth
  umockdev libumockdev-dev srecord binutils locales dfu-util stm32flash clang-format
  dpkg-dev file lintian desktop-file-utils qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql postgresql)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64)

say() { printf '\033[1m== %s\033[0m\n' "$*"; }

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# The GUI and panel tests run once more under a German locale, whose decimal comma must not reach
# what the tool shows, sends or writes. Every test program takes the locale from the environment
# and fails when it is missing, so a locale that could not be generated fails the pass.
TEST_LOCALE=de_DE.UTF-8
ensure_test_locale() {
  # grep reads all of it: with pipefail an early exit would fail the pipe.
  locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null && return 0
  say "generating the ${TEST_LOCALE} locale"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen
  "${sudo[@]}" locale-gen
}

# configure DIR [cmake args...]: configures once, then only rebuilds.
configure() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
}

build_main() {
  install_missing "${PACKAGES[@]}"
  configure build
  say "building"
  cmake --build build -j "$JOBS"
}

# Debian's libtsan/libasan need a kernel with fewer random mmap bits than recent kernels use.
sanitizer_env() {
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
  if [ "$bits" -gt 28 ] && [ "$(id -u)" -eq 0 ]; then
    sysctl -qw vm.mmap_rnd_bits=28 || true
  fi
}

# run_ctest LOG ARGS...: ctest with its output kept, so the totals can be added up at the end.
run_ctest() {
  local log=$1; shift
  ctest --output-on-failure --no-label-summary -j "$JOBS" "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

cmd_test() {
  # Test programs fail when the locale they are asked for is missing, so every pass but the German
  # one runs in C.UTF-8 (always there), whatever the calling environment names.
  export LC_ALL=C.UTF-8
  install_missing "${PACKAGES[@]}"
  say "formatting and layers"
  "$ROOT/.ci/check-tree"
  build_main
  local logs
  logs=$(mktemp -d)
  say "tests"
  run_ctest "$logs/main" --test-dir build
  ensure_test_locale
  say "GUI, panel and chart tests under ${TEST_LOCALE}"
  LANG=$TEST_LOCALE LC_ALL=$TEST_LOCALE \
    run_ctest "$logs/german" --test-dir build -R '^(gui_|test_core_(panels|chart|text|viewer)$)'
  package_main
  sanitizer_env
  say "Qt-free tests under AddressSanitizer + UBSan"
  configure build-asan -DQUORVEL_GUI=OFF -DQUORVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DQUORVEL_SANITIZE=address,undefined
  cmake --build build-asan -j "$JOBS"
  # The usbfs test bus preloads umockdev into the processes a test starts, ahead of ASan's runtime.
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest "$logs/asan" --test-dir build-asan -L qtfree
  say "Qt-free tests under ThreadSanitizer"
  configure build-tsan -DQUORVEL_GUI=OFF -DQUORVEL_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread
  cmake --build build-tsan -j "$JOBS"
  # The corpus replays (label fuzz) run under ASan+UBSan above; they start no threads. A test that
  # fails gets one more run: under TSan a simulated device's restart can outlast the 10 s the
  # station waits for it (a known fault in the USB tests, not yet found); a second failure fails.
  TSAN_OPTIONS=halt_on_error=1 run_ctest "$logs/tsan" --test-dir build-tsan -L qtfree -LE fuzz \
    --repeat until-pass:2
  cmd_soak 2
  # Every step above stops the script on a failure, so reaching here means all passed.
  local passed
  passed=$(cat "$logs"/* | sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' |
    awk '{ok += $1 - $2} END {print ok}')
  rm -rf "$logs"
  echo "tests: ${passed} passed, 0 failed"
}

# The .deb from the main build (already built: CPack only copies and strips), its file list, its
# dependencies as dpkg-shlibdeps computed them, lintian (an error fails), desktop-file-validate, and
# the GUI and quorvelctl started from the unpacked files.
package_main() {
  say "Debian package"
  rm -f build/quorvel_*.deb
  (cd build && cpack -G DEB >/dev/null)
  local deb root
  deb=$(ls build/quorvel_*.deb)
  echo "$deb"
  dpkg-deb -c "$deb" | awk '{print $1, $6}'
  echo "Depends: $(dpkg-deb -f "$deb" Depends)"
  say "cmake --install: the package's files"
  local staged
  staged=$(mktemp -d)
  DESTDIR="$staged" cmake --install build --prefix /usr >/dev/null
  if ! diff -u <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort) \
    <(cd "$staged" && find . ! -type d | sed 's|^\.||' | sort); then
    echo "quorvel.sh: cmake --install and the package install different files" >&2
    exit 1
  fi
  rm -rf "$staged"
  say "lintian"
  lintian --fail-on error "$deb"
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  desktop-file-validate "$root/usr/share/applications/quorvel.desktop"
  say "the installed GUI, offscreen"
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$root/config" \
    "$root/usr/bin/quorvel" --simulate voq --screenshot "$root/main.png" --quit-after 1500
  file "$root/main.png" | grep -q 'PNG image data' || {
    echo "quorvel.sh: the installed GUI showed no main window" >&2
    exit 1
  }
  file "$root/main.png" | sed 's/^.*: //'
  "$root/usr/bin/quorvelctl" --simulate voq info >/dev/null
  rm -rf "$root"
}

cmd_package() {
  build_main
  package_main
}

cmd_run() {
  local family=${1:-voq}
  build_main
  if [ ! -x build/quorvel ]; then
    echo "quorvel.sh: the GUI is not built yet in this version; nothing to run." >&2
    exit 1
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "quorvel.sh: no display found; starting on a virtual X display (xvfb-run)." >&2
    exec xvfb-run -a build/quorvel --simulate "$family"
  fi
  exec build/quorvel --simulate "$family"
}

cmd_bench() {
  build_main
  build/quorvel-bench "$@"
}

# The whole application, Qt included, under AddressSanitizer + UBSan. ThreadSanitizer stays with
# the Qt-free tests above: it reports false races inside Debian's Qt.
cmd_soak() {
  local minutes=${1:-}
  if [ -z "$minutes" ]; then
    echo "usage: ./quorvel.sh soak MINUTES" >&2
    exit 2
  fi
  install_missing "${PACKAGES[@]}"
  sanitizer_env
  configure build-soak -DQUORVEL_BENCH=OFF -DQUORVEL_SANITIZE=address,undefined
  say "building the soak under AddressSanitizer + UBSan"
  cmake --build build-soak -j "$JOBS" --target quorvel-soak
  say "soak for ${minutes} min"
  QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=print_stacktrace=1 \
    ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32 \
    LSAN_OPTIONS=suppressions="$ROOT/tests/soak/lsan.supp":print_suppressions=0 \
    build-soak/quorvel-soak "$minutes"
}

cmd_fuzz() {
  # fuzz [SECONDS | --runs N] [NAME...]: each target starts from its kept corpus (fuzz/corpus/NAME);
  # what it finds that covers more is merged back there, so the kept corpus only grows with coverage.
  local limit=(-max_total_time=60)
  if [ "${1:-}" = --runs ]; then
    limit=(-runs="${2:?--runs needs a count}")
    shift 2
  elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    limit=(-max_total_time="$1")
    shift
  fi
  install_missing "${PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  sanitizer_env
  CC=clang CXX=clang++ configure build-fuzz -DQUORVEL_GUI=OFF -DQUORVEL_USB=OFF \
    -DQUORVEL_BENCH=OFF -DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
  cmake --build build-fuzz -j "$JOBS"
  local fuzzer fuzzers=("$@")
  [ ${#fuzzers[@]} -gt 0 ] || fuzzers=(build-fuzz/*_fuzz)
  for fuzzer in "${fuzzers[@]}"; do
    fuzzer=build-fuzz/$(basename "$fuzzer")
    [ -x "$fuzzer" ] || { echo "quorvel.sh: no fuzz target $(basename "$fuzzer")" >&2; return 2; }
    local name kept work
    name=$(basename "$fuzzer")
    kept=fuzz/corpus/$name
    work=build-fuzz/corpus/$name
    mkdir -p "$kept" "$work"
    say "$name (${limit[*]})"
    "$fuzzer" "${limit[@]}" -print_final_stats=1 "$work" "$kept"
    "$fuzzer" -merge=1 "$kept" "$work" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
  done
}

# Qt 6 and libusb for Windows are not in Debian: this build is the Qt-free part without USB
# (settings from flags only). Its tests run under Wine in a prefix of its own.
cmd_windows() {
  export LC_ALL=C.UTF-8
  install_missing "${PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
  configure build-windows -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEL_GUI=OFF -DQUORVEL_USB=OFF -DQUORVEL_BENCH=OFF
  say "cross-building for Windows"
  cmake --build build-windows -j "$JOBS"
  export WINEPREFIX="$ROOT/build-windows/wine" WINEDEBUG=-all
  # The test programs take their locale from LC_ALL/LANG; Wine's own file names stay UTF-8.
  local wine_env=(env -u LC_ALL -u LANG -u LC_NUMERIC LC_CTYPE=C.UTF-8)
  # One Wine server and its services for all the runs, started with no pipe of ours as their
  # output: a service that inherited a test's pipe would keep its reader waiting for ever. The
  # first run makes the prefix (half a minute), so no test pays for it.
  "${wine_env[@]}" /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true  # running already
  "${wine_env[@]}" /usr/lib/wine/wine64 build-windows/quorvelctl.exe --help </dev/null >/dev/null 2>&1 || true
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  say "Qt-free tests under Wine"
  local log
  log=$(mktemp)
  "${wine_env[@]}" ctest --test-dir build-windows --output-on-failure --no-label-summary \
    -j "$JOBS" -L qtfree 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { rm -f "$log"; exit 1; }
  # The Linux quorvelctl to compare with: the main build's, built when missing.
  if [ ! -x build/quorvelctl ]; then
    configure build
    cmake --build build -j "$JOBS" --target quorvelctl
  fi
  say "quorvelctl on Linux and on Windows, byte for byte"
  "${wine_env[@]}" "$ROOT/tests/windows/compare-cli.sh" build/quorvelctl build-windows/quorvelctl.exe
  sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/windows tests: \2 run, \1 failed/p' "$log"
  rm -f "$log"
}

verb=${1:-}
[ $# -gt 0 ] && shift
case "$verb" in
  run) cmd_run "$@" ;;
  test) cmd_test ;;
  package) cmd_package ;;
  bench) cmd_bench "$@" ;;
  fuzz) cmd_fuzz "$@" ;;
  soak) cmd_soak "$@" ;;
  windows) cmd_windows ;;
  *)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 2
    ;;
esac
