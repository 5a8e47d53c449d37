#!/bin/sh
# Every threaded suite of the test programs is named in a test source file, so
# that the ThreadSanitizer build, which compiles only the test files naming
# "Threaded", runs all of them.
#
# Usage: threaded_suites_check.sh <tests source dir> <test programs...>
set -eu
dir=$1
shift

failed=0
for program in "$@"; do
	suites=$("$program" --gtest_list_tests | awk '/^[^ ]/ { sub(/\..*/, ""); print }' | tr '/' '\n' | grep Threaded | sort -u || true)
	for suite in $suites; do
		if ! grep -rqw --include='*.cpp' -e "$suite" "$dir"; then
			echo "$(basename "$program"): the suite $suite is named in no test file"
			failed=1
		fi
	done
done
exit $failed
