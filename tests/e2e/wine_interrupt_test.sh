#!/bin/sh
# Under Wine: Ctrl-C, as `kill -INT` of the Suite's Wine process delivers it,
# ends a run whose three hook-idle cases wait on a tool that never ends. The
# Suite must exit with STATUS_CONTROL_C_EXIT and leave no tool process and no
# sandbox home. Run on the Linux host, not under Wine: it sends the signal.
#   wine_interrupt_test.sh WINE_RUN SUITE_EXE
set -u
wine_run=$1
suite=$2
bound=60  # seconds; only a run that hangs comes near it

work=$(mktemp -d "${TMPDIR:-/tmp}/hook_chain_wine_interrupt-XXXXXX")
temp=$work/temp
mkdir "$temp"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Wine takes TMP and TEMP from its prefix: a batch file sets them, and shows
# the Suite's exit code once it has ended.
printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s" --test-threads 7\r\n@echo exit code %%ERRORLEVEL%%\r\n' \
  "$(windows_path "$temp")" "$(windows_path "$temp")" "$(windows_path "$suite")" > "$work/run.bat"

# Linux pids of the Wine processes whose Windows program ends in $1 (and whose
# first argument is $2, when given).
wine_pids() {
  for cmdline in /proc/[0-9]*/cmdline; do
    tr '\0' '\n' 2>/dev/null < "$cmdline" | {
      read -r program || exit 1
      read -r first || first=
      case "$program" in *"$1") ;; *) exit 1 ;; esac
      [ -z "${2:-}" ] || [ "$first" = "$2" ]
    } && basename "$(dirname "$cmdline")"
  done
}

fail() {
  echo "FAILED: $*"
  echo "---- report"
  cat "$work/report" 2>/dev/null
  for pid in $(wine_pids hook_chain_stalling.exe) $(wine_pids kiv_stalling.exe); do kill -9 "$pid"; done
  rm -rf "$work"
  exit 1
}

"$wine_run" cmd /c "$(windows_path "$work/run.bat")" > "$work/report" 2>&1 &
runner=$!

waited=0
until [ "$(wine_pids kiv_stalling.exe hook-idle | wc -l)" -ge 3 ]; do
  [ "$waited" -lt $((bound * 10)) ] || fail "the three hook-idle runs never stalled"
  sleep 0.1
  waited=$((waited + 1))
done
suite_pid=$(wine_pids hook_chain_stalling.exe)
[ -n "$suite_pid" ] || fail "the Suite's Wine process was not found"
kill -INT "$suite_pid"

waited=0
while kill -0 "$runner" 2>/dev/null; do
  [ "$waited" -lt $((bound * 10)) ] || fail "the Suite was still running after Ctrl-C"
  sleep 0.1
  waited=$((waited + 1))
done

report=$(tr -d '\r' < "$work/report")
case "$report" in *"exit code -1073741510"*) ;; *) fail "not STATUS_CONTROL_C_EXIT" ;; esac
case "$report" in *"run interrupted by Ctrl-C"*) ;; *) fail "the report does not say it was interrupted" ;; esac
[ -z "$(wine_pids kiv_stalling.exe)" ] || fail "tool processes are still running"
[ -z "$(ls -A "$temp")" ] || fail "left in the temporary directory: $(ls -A "$temp")"
rm -rf "$work"
echo "ok: Ctrl-C ended the run with STATUS_CONTROL_C_EXIT, no tool process and no home left"
