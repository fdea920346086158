#!/usr/bin/env bash
# Interrupts the Suite at random moments and counts what each interrupt leaves:
# sandbox homes in TMPDIR, processes of the run (found by a marker variable),
# and how the Suite ended. Run by hand (Linux), after a build:
#   bench/interrupt_trials.sh [trials] [build directory]
# Half the trials run the Suite against the bundled tool (interrupts land
# anywhere in a short run), half against kiv_stalling, whose hook-idle never
# ends (interrupts land in the start-up, the running cases or the stall). Each
# sends SIGINT, SIGTERM or SIGHUP to the Suite alone or to its process group.
set -uo pipefail
trials=${1:-50}
build=${2:-build}
set -m  # each background job gets a process group of its own

signals=(INT TERM HUP)
homes_left=0 processes_left=0 wrong_end=0 finished_first=0 slowest_ms=0
for ((i = 1; i <= trials; i++)); do
  temp=$(mktemp -d "${TMPDIR:-/tmp}/hook_chain_trial-XXXXXX")
  marker="HOOK_CHAIN_TRIAL_MARKER=$$-$i"
  if ((i % 2)); then
    suite=$build/bin/hook_chain delay_ms=$((RANDOM % 40))
  else
    suite=$build/bin/hook_chain_stalling delay_ms=$((RANDOM % 600))
  fi
  signal=${signals[RANDOM % 3]}
  target=suite
  ((RANDOM % 2)) && target=group

  env "$marker" TMPDIR="$temp" "$suite" --test-threads 7 > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  sent=$(date +%s%N)
  if [ "$target" = group ]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi 2>/dev/null
  { wait "$pid"; } 2>/dev/null  # no job-control notice
  status=$?
  ended_ms=$((($(date +%s%N) - sent) / 1000000))
  ((ended_ms > slowest_ms)) && slowest_ms=$ended_ms

  expected=$((128 + $(kill -l "$signal")))
  # A short run may have ended on its own before the signal came.
  if [ "$status" = 0 ] && [ "$suite" = "$build/bin/hook_chain" ]; then
    finished_first=$((finished_first + 1))
  elif [ "$status" != "$expected" ]; then
    wrong_end=$((wrong_end + 1))
    echo "trial $i: $suite, SIG$signal to $target after ${delay_ms} ms: status $status"
  fi
  # A process killed a moment ago may take a moment to be gone: up to 5 s.
  for ((wait_round = 0; wait_round < 50; wait_round++)); do
    run_pids=$(grep -lsz "^$marker\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    [ -z "$run_pids" ] && break
    sleep 0.1
  done
  left=$(printf '%s' "$run_pids" | grep -c .)
  homes=$(find "$temp" -mindepth 1 -maxdepth 1 | wc -l)
  if ((left > 0 || homes > 0)); then
    echo "trial $i: $suite, SIG$signal to $target after ${delay_ms} ms: $homes homes, $left processes left"
    for run_pid in $run_pids; do kill -KILL "$run_pid" 2>/dev/null; done
  fi
  processes_left=$((processes_left + left)) homes_left=$((homes_left + homes))
  rm -rf "$temp"
done
echo "$trials trials ($finished_first runs ended before their signal):" \
  "$homes_left homes left, $processes_left processes left," \
  "$wrong_end not ended by their signal; slowest end after the signal: $slowest_ms ms"
