#!/usr/bin/env bash
# The test emulator (scripts/wine-run.sh) reports a program's own end as it is: a program that
# crashed, that ended with any exit code of its own, or that printed anything, fails with its
# status and its output, and is never run again. The one end it runs again here is a test case's
# segmentation fault after its output said it passed; then the second run's result stands. A test
# case that ends with 0 before Google Test said it passed fails.
# Usage: check-wine-run.sh PROBE WORK_DIR EMULATOR...
#   PROBE: tests/RunnerProbe.cpp's program; WORK_DIR: a folder for its run counters.
set -uo pipefail
probe=$1 work=$2
shift 2
emulator=("$@")
rm -rf -- "$work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Each row: what | text printed | first run's end | later runs' end | extra arguments |
#           expected status | expected runs | a line the output must have (empty: none)
# The extra arguments "case" give the probe a test case's command line, as CTest runs one.
rows=(
    'crashes once on a broken stack, printing nothing|-|crash|0||139|1|'
    'prints, then crashes|about to crash|crash|0||139|1|^about to crash$'
    'ends with ExitProcess(139) once|-|139|0||139|1|'
    'prints, then ends with 139|some output|139|0||139|1|^some output$'
    'a tool that prints a passed line, then crashes|[  PASSED  ] 1 test.|crash|0||139|1|^\[  PASSED  \] 1 test\.$'
    'a test case that failed, then crashes|[  FAILED  ] Suite.Case|crash|0|case|139|1|^\[  FAILED  \] Suite\.Case$'
    'a test case that printed no result, then crashes|[ RUN      ] Suite.Case|crash|0|case|139|1|'
    'ends with 125 by itself|-|125|0||125|1|'
    'ends with 1, printing nothing|-|1|0||1|1|'
    'ends with 1 after printing|some output|1|0||1|1|^some output$'
    'a test case that passed, then crashed at exit once|[  PASSED  ] 1 test.|crash|0|case|0|2|^\[  PASSED  \] 1 test\.$'
    'a test case that passed, then crashed at every exit|[  PASSED  ] 1 test.|crash|crash|case|139|3|'
    'a test case that passed|[  PASSED  ] 1 test.|0|0|case|0|1|^\[  PASSED  \] 1 test\.$'
    'a test case that ended with 0 before its result|[ RUN      ] Suite.Case|0|0|case|1|1|before Google Test reported it passed'
    'a test case that ended with 0, printing nothing|-|0|0|case|1|1|before Google Test reported it passed'
    'a tool that ends with 0, printing nothing|-|0|0||0|1|'
    'a test case that hangs, ended at the bound with its output|[ RUN      ] Suite.Case|hang|0|case|124|1|^\[ RUN      \] Suite\.Case$'
)
# The bound after which a case that still runs is ended as hung, short here (the emulator's own is
# below CTest's 240 s for a case).
export QL_CASE_BOUND_SECONDS=5

# The Windows path of a Linux file: Wine's drive Z: is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

index=0
for row in "${rows[@]}"; do
    IFS='|' read -r what text first later extra status runs line <<<"$row"
    index=$((index + 1))
    counter=$work/runs-$index
    arguments=()
    [ "$extra" != case ] || arguments=(--gtest_filter=Suite.Case --gtest_also_run_disabled_tests)
    output=$("${emulator[@]}" "$probe" "$(windows_path "$counter")" "$text" "$first" "$later" \
        "${arguments[@]}" 2>&1)
    rc=$?
    output=$(tr -d '\r' <<<"$output")
    made=$(stat -c %s "$counter" 2>/dev/null || echo 0)
    [ "$rc" -eq "$status" ] || fail "$what: exit status $rc, expected $status. Output:"$'\n'"$output"
    [ "$made" -eq "$runs" ] || fail "$what: $made runs, expected $runs. Output:"$'\n'"$output"
    if [ -n "$line" ]; then
        grep -qE -- "$line" <<<"$output" || fail "$what: no line matching \"$line\" in:"$'\n'"$output"
    fi
    # The status the program itself ended with: a case ended with 0 too early is failed with 1.
    ended=$status
    [ "$first" != 0 ] || ended=0
    if [ "$first" = hang ]; then
        grep -q "still running after $QL_CASE_BOUND_SECONDS s: it hangs" <<<"$output" ||
            fail "$what: the emulator does not say the case hangs:"$'\n'"$output"
    fi
    if [ "$status" -ne 0 ]; then
        grep -qE "ended with exit status $ended " <<<"$output" ||
            fail "$what: the emulator does not say the exit status $ended:"$'\n'"$output"
    fi
    if [ "$runs" -eq 1 ]; then
        grep -q "running it again" <<<"$output" && fail "$what: run again:"$'\n'"$output"
    fi
done

rm -rf -- "$work"
[ "$failures" -eq 0 ] && echo "the test emulator reports every end of a program's own: all ${#rows[@]} cases passed"
exit $((failures > 0))
