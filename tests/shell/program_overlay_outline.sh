#!/usr/bin/env bash
# Without a compositing manager (the test server runs none) the overlay shows
# only its pill and its live box: during a dictation with a live preview,
# every other pixel of the overlay's rectangle shows what lies below it.
#   program_overlay_outline.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR X_OVERLAY_PIXELS
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3 overlay_pixels=$4
. "$source_dir/tests/program_desktop.sh"

program_setup
write_tone "$root/probe.wav" 2
printf '{"paste_method":"none","sounds":false,"live_preview":true}' >"$root/data/settings.json"
# The automatic recording starts five seconds after the start and lasts an
# hour: the overlay shows for as long as the test looks at it.
program_start VOXTRELLIS_TEST_WAV="$root/probe.wav" VOXTRELLIS_TEST_AUTORUN=3600 \
  VOXTRELLIS_FAKE_TRANSCRIPT=" Das steht schon in der Vorschau"
wait_until "the program's windows" logged "Oberfläche bereit"
# The pill (300 x 48, 6 pixels above the bottom, centred in the 560 x 168
# window) and above it the live box (520 wide, 8 pixels above the pill, at
# most 86 high).
"$overlay_pixels" ${OVERLAY_SCREENSHOT:+--save "$OVERLAY_SCREENSHOT"} "Voxtrellis Anzeige" \
  130,114,300,48 20,20,520,86 || fail "more of the overlay shows than its pill and live box"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly"
pid=
echo "the overlay showed its pill and live box and nothing else"
