#!/usr/bin/env bash
# A window manager's close request on the overlay leaves the program running
# and the overlay in place: a dictation afterwards shows its status and level
# on the overlay as usual.
#   program_overlay_close.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR X_CLOSE_REQUEST
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3 close_request=$4
. "$source_dir/tests/program_desktop.sh"

# Not piped into grep -q: under pipefail, xwininfo ended by the broken pipe
# after the match would make a found window a missing one.
overlay_exists() { grep -qF '"Voxtrellis Anzeige"' < <(xwininfo -root -children 2>/dev/null); }

program_setup
write_tone "$root/probe.wav" 1.5
printf '{"paste_method":"none","sounds":false,"live_preview":false}' >"$root/data/settings.json"
# The automatic recording starts five seconds after the start, time enough
# for the close request to come first.
program_start VOXTRELLIS_TEST_WAV="$root/probe.wav" VOXTRELLIS_TEST_AUTORUN=2 \
  VOXTRELLIS_FAKE_TRANSCRIPT=" Nach dem Schließen"
wait_until "the program's windows" logged "Oberfläche bereit"
"$close_request" "Voxtrellis Anzeige" || fail "the close request could not be sent"
wait_until "the dictation after the close request" grep -qs '"text":"Nach dem Schließen"' "$root/data/history.json"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the close request"
overlay_exists || fail "the overlay window is gone"
grep -q "CRITICAL" "$root/stdout.txt" && fail "GTK reported misuse of a window"

kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly"
pid=
logged "Beendet" || fail "the program did not log its end"
echo "the overlay outlived a close request and showed a whole dictation"
