#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, and runs one of the project's jobs:
#   ./setup.sh          the end-to-end demo: a router, a worker and a scripted session (the main job)
#   ./setup.sh test     every test: the format and clang-tidy checks, GCC build, clang ASan+UBSan
#                       build, clang TSan build, each fuzzer for FUZZ_SECONDS (default 60), then
#                       the Windows build under Wine
#   ./setup.sh bench    the benchmarks in Release; JSON report in build-bench/bench.json
#   ./setup.sh windows  the libraries as Windows DLLs (MinGW-w64), their tests run under Wine
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

job=${1:-run}
jobs=$(nproc)

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 pkgconf
  libzmq3-dev libboost1.81-dev libboost-json1.81-dev libgoogle-glog-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  python3 python3-zmq python3-pytest help2man lintian doxygen
)

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build <dir> <cmake args...>
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

# Every combination of the on/off build options configures; the targets' definitions depend on
# TANDREL_TOOLS alone, so the test build (all on) and one without the tools build every one of them.
check_option_combinations() {
  local combo tests examples tools install bench
  for combo in {ON,OFF}-{ON,OFF}-{ON,OFF}-{ON,OFF}-{ON,OFF}; do
    IFS=- read -r tests examples tools install bench <<<"$combo"
    cmake -S . -B build-options -G Ninja -DTANDREL_TESTS="$tests" -DTANDREL_EXAMPLES="$examples" \
      -DTANDREL_TOOLS="$tools" -DTANDREL_INSTALL="$install" -DTANDREL_BENCH="$bench" >/dev/null
  done
  configure_and_build build-no-tools -DCMAKE_CXX_COMPILER=g++ -DTANDREL_TOOLS=OFF -DTANDREL_BENCH=ON
}

passed=0
# run_tests <build dir> <ctest args...>: fails on the first failing test; counts the tests that ran.
run_tests() {
  local log="$1/ctest-output.txt"
  ctest --test-dir "$1" --output-on-failure --timeout 300 -j "$jobs" "${@:2}" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
}

# The code is formatted as .clang-format says, and .clang-tidy finds nothing in it.
check_format() {
  git ls-files '*.cpp' '*.h' '*.hpp' | xargs clang-format-14 --dry-run -Werror
}
check_tidy() {
  git ls-files '*.cpp' | xargs -P "$jobs" -n 4 clang-tidy-14 -p "$1" --quiet
}

sanitize_env() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# The Windows build: the libraries as 64-bit DLLs, cross-built with MinGW-w64 and tested under Wine.
# libzmq, glog and GoogleTest come from Debian's source packages, fetched through a private sources
# list and state directory (the machine's own apt configuration stays as it is), and are built once
# per tree into build-windows/deps.
windows_deps() {
  local root=$1 deps=$2 toolchain=$3
  local src=$root/src apt=$root/apt
  rm -rf "$src" "$deps"
  mkdir -p "$src" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$apt/sources.list"
  local apt_options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root
    -o Acquire::Retries=3)
  apt-get "${apt_options[@]}" update
  (cd "$src" && apt-get "${apt_options[@]}" source zeromq3 google-glog googletest)

  local cmake_options=(-G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_INSTALL_PREFIX=$deps" -DBUILD_SHARED_LIBS=ON)
  # build_dep <source dir> <cmake args...>
  build_dep() {
    cmake -S "$1" -B "$1/build" "${cmake_options[@]}" "${@:2}"
    cmake --build "$1/build" -j "$jobs"
    cmake --install "$1/build"
  }
  # ipc is unix-domain sockets, which this libzmq has only on POSIX; CURVE uses its built-in tweetnacl.
  build_dep "$src"/zeromq3-*/ -DWITH_LIBBSD=OFF -DZMQ_HAVE_IPC=OFF -DPOLLER=select -DZMQ_WIN32_WINNT=0x0601 \
    -DENABLE_CURVE=ON -DWITH_LIBSODIUM=OFF -DBUILD_STATIC=OFF -DBUILD_TESTS=OFF -DWITH_PERF_TOOL=OFF \
    -DWITH_DOCS=OFF -DENABLE_DRAFTS=OFF
  build_dep "$src"/google-glog-*/ -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF -DWITH_UNWIND=OFF -DBUILD_TESTING=OFF
  build_dep "$src"/googletest-*/ -Dgtest_force_shared_crt=ON
  # Boost and CLI11 are header-only here; the directory holds only them, so that the cross compiler
  # never sees the build machine's other headers in /usr/include.
  mkdir -p "$deps/include" "$deps/share/cmake"
  ln -s /usr/include/boost /usr/include/CLI "$deps/include/"
  ln -s /usr/share/cmake/CLI11 "$deps/share/cmake/"
  windows_recipe >"$deps/.stamp"
}

# What the dependencies were built by: a change to it builds them again.
windows_recipe() {
  { declare -f windows_deps && cat cmake/mingw-w64-x86_64.cmake; } | sha256sum
}

windows() {
  packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev)
  install_missing
  local root=$PWD/build-windows toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
  local deps=$root/deps
  [ "$(cat "$deps/.stamp" 2>/dev/null)" = "$(windows_recipe)" ] || windows_deps "$root" "$deps" "$toolchain"

  # Wine finds the DLLs of the dependencies and of the compiler's runtime on WINEPATH; the build puts
  # its own next to its programs.
  local dir winepath=
  for dir in "$deps/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib; do
    winepath+="Z:${dir//\//\\};"
  done
  export WINEPATH=$winepath WINEPREFIX=$root/wine WINEDEBUG=-all PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig
  # Made before the first programs start under Wine, in parallel, and race to make it.
  [ -d "$WINEPREFIX" ] || { /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver64 --wait; }
  configure_and_build "$root/tandrel" --toolchain "$toolchain" "-DCMAKE_FIND_ROOT_PATH=$deps" \
    -DTANDREL_EXAMPLES=OFF
  run_tests "$root/tandrel"
}

install_missing

case "$job" in
  run)
    configure_and_build build
    ./build/tools/tandrel demo
    ;;
  test)
    check_format
    # The /usr prefix gives the Debian packages Debian's paths, which lintian checks.
    configure_and_build build-gcc -DCMAKE_CXX_COMPILER=g++ -DTANDREL_BENCH=ON -DCMAKE_INSTALL_PREFIX=/usr
    check_tidy build-gcc
    run_tests build-gcc
    check_option_combinations

    sanitize_env
    configure_and_build build-asan -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    run_tests build-asan

    # libzmq is not instrumented; tsan.supp drops the false race reports that this causes.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/IPC/Utils/tsan.supp"
    configure_and_build build-tsan -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
    run_tests build-tsan -L tsan --no-tests=error

    configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTANDREL_FUZZ=ON -DTANDREL_TESTS=OFF -DTANDREL_EXAMPLES=OFF -DTANDREL_TOOLS=OFF
    bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-60}"

    windows
    echo "all builds: $passed passed, 0 failed"
    ;;
  bench)
    configure_and_build build-bench -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
      -DTANDREL_BENCH=ON -DTANDREL_TESTS=OFF -DTANDREL_EXAMPLES=OFF -DTANDREL_TOOLS=ON
    ./build-bench/bench/tandrel_bench --benchmark_out=build-bench/bench.json --benchmark_out_format=json
    python3 bench/ratios.py build-bench/bench.json
    ;;
  windows)
    windows
    ;;
  *)
    echo "usage: $0 [run|test|bench|windows]" >&2
    exit 64
    ;;
esac
