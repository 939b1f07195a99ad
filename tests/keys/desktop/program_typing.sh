#!/usr/bin/env bash
# A dictation typed by the real program ("paste_method": "type") reaches a
# terminal byte for byte: xterm running cat, stopped while the keys arrive,
# so that it reads all of them after the program has finished typing, on
# the US layout, which lacks the umlauts and ß.
#   program_typing.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3
. "$source_dir/tests/program_desktop.sh"

program_setup
setxkbmap us
write_tone "$root/probe.wav" 1.5
transcript="Also, ich wollte kurz zusammenfassen, was wir heute beschlossen haben. Erstens müssen wir die \
Präsentation für den Kunden bis Donnerstag fertig machen, mit den neuen Zahlen: 12,50 € je Stück, 19 % \
Mehrwertsteuer. Zweitens übernimmt Jürgen die Abstimmung mit der Buchhaltung – die Rechnungen für März sind \
noch nicht geprüft. „Außerdem“ ist die Straße vor dem Büro ab Montag gesperrt… Wer kümmert sich um das \
Einmachen der Äpfel, Öl und Süßes für das Sommerfest?"

# Without a line discipline that waits for lines, cat passes each byte on.
env LC_ALL=C.UTF-8 xterm -title vox-terminal -e sh -c "stty -icanon -echo; exec cat > '$root/typed'" &
terminal=$!
timeout 60 xdotool search --sync --onlyvisible --name '^vox-terminal$' windowfocus --sync >/dev/null
wait_for_file() { for _ in $(seq 1 600); do [ -e "$1" ] && return 0; sleep 0.1; done; fail "no $1"; }
wait_for_file "$root/typed"

printf '{"paste_method":"type","trailing_space":true,"sounds":false,"live_preview":false}' \
  >"$root/data/settings.json"
kill -STOP "$terminal"
program_start VOXTRELLIS_TEST_WAV="$root/probe.wav" VOXTRELLIS_TEST_AUTORUN=1 VOXTRELLIS_FAKE_TRANSCRIPT="$transcript"
# The entry is stored once the text has been typed.
wait_until "the dictation in the history" grep -qs '"text":' "$root/data/history.json"
kill -CONT "$terminal"

# What was typed is the entry's text and the blank that trailing_space adds.
python3 - "$root/data/history.json" "$root/expected" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1], encoding="utf-8"))
open(sys.argv[2], "w", encoding="utf-8").write(entries[0]["text"] + " ")
PY
typed_as_expected() { cmp -s "$root/typed" "$root/expected"; }
for _ in $(seq 1 600); do typed_as_expected && break; sleep 0.1; done
if ! typed_as_expected; then
  echo "expected: $(cat "$root/expected")"
  echo "typed:    $(cat "$root/typed")"
  fail "the terminal did not get the dictation byte for byte"
fi
kill "$terminal" 2>/dev/null || true
echo "the terminal got the dictation byte for byte: $(stat -c %s "$root/typed") bytes"
