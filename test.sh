#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and runs the whole suite twice, a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests once
# more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build
echo "test: normal build"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 600)

scripts/build.sh build-tsan -DTW_SANITIZE=thread
echo "test: ThreadSanitizer, threaded tests"
(cd build-tsan && ctest -j"$jobs" -L threads --output-on-failure --timeout 600)

scripts/build.sh build-asan -DTW_SANITIZE=address
echo "test: AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 900)
