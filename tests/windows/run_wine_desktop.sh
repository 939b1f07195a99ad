#!/usr/bin/env bash
# Runs a Windows test program under wine on a desktop of its own: a private
# Xvfb, the private PulseAudio server (wine's sound goes there; the null
# sink's monitor is the default capture device) and a fresh wine prefix, so
# that registry writes stay in it. WAV files that the program drops into the
# folder named by VOX_PLAY_DIR are played into the null sink with paplay.
#   run_wine_desktop.sh SOURCE_DIR PROGRAM [ARGS...]
set -euo pipefail
source_dir=$1
shift
root=$(mktemp -d "${TMPDIR:-/tmp}/vox-wine-XXXXXX")
xpid=""
player=""

cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null || true
  WINEPREFIX="$root/prefix" wineserver -k 2>/dev/null || true
  bash "$source_dir/scripts/test-pulse" stop "$root/pulse" || true
  [ -n "$xpid" ] && bash "$source_dir/scripts/test-x" stop "$xpid" || true
  rm -rf "$root"
}
trap cleanup EXIT

read -r display xpid < <(bash "$source_dir/scripts/test-x" start)
while IFS= read -r setting; do export "${setting?}"; done < <(bash "$source_dir/scripts/test-pulse" start "$root/pulse")
pactl set-default-source vox_test_sink.monitor

export DISPLAY=$display WINEPREFIX="$root/prefix" WINEDEBUG=-all HOME="$root/home"
# No .NET and no browser engine in the prefix: nothing here needs them. No
# crash debugger: its dialog would hold a crashed test until ctest's timeout.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe="
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$root/play"
# Wine's own services start here once, so that they do not hold on to the
# test runner's output.
wineboot -i >/dev/null 2>&1 </dev/null

(
  while sleep 0.05; do
    for wav in "$root"/play/*.wav; do
      [ -e "$wav" ] || continue
      # The program writes under a temporary name and renames when done.
      paplay "$wav" || true
      rm -f "$wav"
    done
  done
) &
player=$!

export VOX_PLAY_DIR
VOX_PLAY_DIR=$(winepath -w "$root/play")
# Ended before ctest's own limit, so that a hung program still leaves no X
# server, sound server or wine server behind.
timeout -k 10 540 wine "$@"
