#!/usr/bin/env bash
# A microphone that fails in the middle of a dictation: the real program
# records a tone from a pipe source, its sound server ends two seconds into
# the recording, and the user is told in German while the text of what was
# recorded up to then stays in the history; nothing is typed.
#   program_microphone_fails.sh VOXTRELLIS FAKE_ENGINE_LIBRARY X_KEY_TIMES SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 key_times=$3 source_dir=$4
. "$source_dir/tests/program_desktop.sh"

program_setup
printf '{"paste_method":"type","sounds":false,"live_preview":false,"overlay":false}' >"$root/data/settings.json"
pactl load-module module-pipe-source source_name=vox_test_pipe file="$root/pipe" format=s16le rate=16000 channels=1 \
  >/dev/null
pactl set-default-source vox_test_pipe
python3 "$source_dir/tests/audio/feed_pipe.py" "$root/pipe" &
helpers+=($!)
# Every key the program would type reaches the X server.
"$key_times" "$root/keys.txt" &
helpers+=($!)

program_start VOXTRELLIS_TEST_AUTORUN=6 VOXTRELLIS_FAKE_TRANSCRIPT=" Wenn"
wait_until "the key listener" test -e "$root/keys.txt"
wait_until "the recording" logged "Aufnahme gestartet: "
sleep 2
kill "$(cat "$root/pulse/server.pid")"

wait_until "the error" logged "Fehler: Mikrofon während der Aufnahme ausgefallen: "
grep -aq '^\[[0-9]*\] Fehler: Mikrofon während der Aufnahme ausgefallen: .*\. Der Text bis dahin steht im Verlauf, eingefügt wurde nichts\.$' \
  "$root/data/voxtrellis.log" || fail "the error does not say where the text is"
grep -qs '"text":"Wenn"' "$root/data/history.json" || fail "the text is not in the history"
ms=$(grep -ao "Aufnahme beendet: [0-9]* ms" "$root/data/voxtrellis.log" | awk '{print $3}')
[ "${ms:-0}" -ge 1000 ] || fail "the recording before the failure was not kept ($ms ms)"
[ ! -s "$root/keys.txt" ] || fail "the program typed: $(cat "$root/keys.txt")"
echo "microphone failure told: $(grep -ao 'Fehler: Mikrofon.*' "$root/data/voxtrellis.log")"
