#!/usr/bin/env bash
# Interrupts the Suite at random moments and counts what each interrupt leaves:
# sandbox homes in TMPDIR, processes of the run (found by a marker variable),
# and how the Suite ended. Run by hand (Linux), after a build:
#   bench/interrupt_trials.sh [trials] [build directory]
# Half the trials run the Suite against the bundled tool (interrupts land
# anywhere in a short run), half against kiv_stalling, whose hook-idle never
# ends, or ends leaving a helper or a daemon behind (KIV_STALL: interrupts land
# in the start-up, the running cases or the stall). Each sends SIGINT, SIGTERM
# or SIGHUP to the Suite alone or to its process group; one trial in four sends
# a second, other request right after the first, SIGQUIT, or SIGKILL instead
# (those to the Suite alone, as the OOM killer does). Those
# end the Suite at once and leave the running cases' homes behind, for the
# next run to remove: they are counted apart.
set -uo pipefail
trials=${1:-50}
build=${2:-build}
set -m  # each background job gets a process group of its own
ulimit -c 0  # SIGQUIT's core dumps are not what is counted

signals=(INT TERM HUP)
stalls=(sleep escaped-stall helper escaped-helper daemon)
abrupt=(twice QUIT KILL)
homes_left=0 abrupt_homes=0 processes_left=0 wrong_end=0 finished_first=0 slowest_ms=0
for ((i = 1; i <= trials; i++)); do
  temp=$(mktemp -d "${TMPDIR:-/tmp}/hook_chain_trial-XXXXXX")
  marker="HOOK_CHAIN_TRIAL_MARKER=$$-$i"
  stall=${stalls[RANDOM % ${#stalls[@]}]}
  if ((i % 2)); then
    suite=$build/bin/hook_chain delay_ms=$((RANDOM % 40))
  else
    suite=$build/bin/hook_chain_stalling delay_ms=$((RANDOM % 600))
  fi
  signal=${signals[RANDOM % 3]}
  how=clean
  ((RANDOM % 4 == 0)) && how=${abrupt[RANDOM % 3]}
  # A hard kill takes only the tools themselves along (see the README).
  [ "$how" = KILL ] && stall=sleep
  target=suite
  ((RANDOM % 2)) && target=group
  sent_signals=("$signal")
  case $how in
    twice)
      second=INT
      [ "$signal" = INT ] && second=TERM
      sent_signals+=("$second") signal=$second
      ;;
    QUIT | KILL) signal=$how sent_signals=("$how") ;;
  esac
  label=$(printf 'SIG%s ' "${sent_signals[@]}")
  label=${label% }

  # Whatever this script was started with: a Suite keeps a signal that it
  # starts with ignored ignored, as a background job starts with SIGINT and SIGQUIT.
  env --default-signal=INT,QUIT,TERM,HUP "$marker" TMPDIR="$temp" KIV_STALL="$stall" \
    "$suite" --test-threads 7 > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  sent=$(date +%s%N)
  for sent_signal in "${sent_signals[@]}"; do
    if [ "$target" = group ] && [ "$how" != KILL ]; then
      kill -s "$sent_signal" -- "-$pid"
    else
      kill -s "$sent_signal" "$pid"
    fi 2>/dev/null
  done
  { wait "$pid"; } 2>/dev/null  # no job-control notice
  status=$?
  ended_ms=$((($(date +%s%N) - sent) / 1000000))
  ((ended_ms > slowest_ms)) && slowest_ms=$ended_ms

  about="trial $i: $suite, KIV_STALL=$stall, $label to $target after ${delay_ms} ms"
  # A second request that comes once the first one's clean-up is over finds
  # the Suite ending by the first.
  expected=$((128 + $(kill -l "$signal")))
  first_expected=$((128 + $(kill -l "${sent_signals[0]}")))
  # A short run (the bundled tool, or a stall mode that ends) may have ended on
  # its own before the signal came.
  if [ "$status" = 0 ]; then
    finished_first=$((finished_first + 1))
  elif [ "$status" != "$expected" ] && [ "$status" != "$first_expected" ]; then
    wrong_end=$((wrong_end + 1))
    echo "$about: status $status"
  fi
  # A process killed a moment ago may take a moment to be gone: up to 5 s.
  for ((wait_round = 0; wait_round < 50; wait_round++)); do
    run_pids=$(grep -lsz "^$marker\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    [ -z "$run_pids" ] && break
    sleep 0.1
  done
  left=$(printf '%s' "$run_pids" | grep -c .)
  homes=$(find "$temp" -mindepth 1 -maxdepth 1 | wc -l)
  if [ "$how" != clean ]; then
    abrupt_homes=$((abrupt_homes + homes))
    homes=0
  fi
  if ((left > 0 || homes > 0)); then
    echo "$about: $homes homes, $left processes left"
    for run_pid in $run_pids; do kill -KILL "$run_pid" 2>/dev/null; done
  fi
  processes_left=$((processes_left + left)) homes_left=$((homes_left + homes))
  rm -rf "$temp"
done
echo "$trials trials ($finished_first runs ended before their signal):" \
  "$homes_left homes left, $processes_left processes left," \
  "$wrong_end not ended by their signal; slowest end after the signal: $slowest_ms ms;" \
  "$abrupt_homes homes left by ends at once (the next run's to remove)"
