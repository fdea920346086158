# shellcheck shell=sh
# Sourced by scripts/wine-run and scripts/wine-session: how this project starts
# Wine. Wine runs in the project's own prefix unless WINEPREFIX says otherwise,
# with Wine's own diagnostics off (they would land on the program's standard
# error).

wine_root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$wine_root/.cache/windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"

# Every Windows process needs the page at 0x7ffe0000. Debian's loader sits at a
# fixed address with the heap at a random place just above it, and about once
# in 6,000 starts the heap already covers that page: the start fails, and the
# parent's CreateProcess says "Internal error". Wine's preloader (Debian's
# wine64-preloader, which scripts/install-deps-windows installs) reserves the
# page before anything else; the loader uses it when it lies beside it. Without
# it, the start goes through setarch -R (no address randomisation), where the
# system allows that: a container's security profile may not.
wine_launch=""
if [ ! -e "${WINELOADER:-/usr/lib/wine/wine64}-preloader" ] &&
  setarch "$(uname -m)" -R true >/dev/null 2>&1; then
  wine_launch="setarch $(uname -m) -R"
fi

# Makes the prefix on first use, once even when several programs start at the
# same time, and leaves no Wine server of its own running.
make_wine_prefix() {
  [ -f "$WINEPREFIX/.complete" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  # shellcheck disable=SC2016 # expanded by the inner shell
  wine_launch="$wine_launch" flock "$WINEPREFIX.lock" sh -c '
    [ -f "$WINEPREFIX/.complete" ] && exit 0
    $wine_launch wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.complete"'
}
