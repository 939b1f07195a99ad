#!/usr/bin/env bash
# A dictation pasted through the clipboard gives the user's clipboard back
# byte for byte, also content too large for one transfer (a multi-megabyte
# text and image put there by another application, xclip).
#   program_clipboard.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3
. "$source_dir/tests/program_desktop.sh"

program_setup
write_tone "$root/probe.wav" 1.5
python3 - "$root/text.txt" "$root/image.png" <<'PY'
import random, sys
line = "Zeile {}: Grüße aus Köln, 5 € für Äpfel und Öl – ß\n"
with open(sys.argv[1], "w", encoding="utf-8") as text:
    text.write("".join(line.format(i) for i in range(70000)))  # about 4 MB
rng = random.Random(7)
with open(sys.argv[2], "wb") as image:
    image.write(b"\x89PNG\r\n\x1a\n" + bytes(rng.getrandbits(8) for _ in range(3 * 1024 * 1024)))
PY

clipboard_equals() { xclip -selection clipboard -t "$1" -o 2>/dev/null | cmp -s - "$2"; }

dictate_with_clipboard() {
  local type=$1 file=$2
  rm -f "$root/data/history.json" "$root/data/voxtrellis.log"
  printf '{"paste_method":"ctrl_v","restore_clipboard":true,"sounds":false,"live_preview":false}' \
    >"$root/data/settings.json"
  xclip -quiet -selection clipboard -t "$type" -i "$file" >/dev/null 2>&1 &
  local owner=$!
  # Each look reads megabytes through the X server; on a loaded machine
  # xclip may take many seconds before it serves them.
  for _ in $(seq 1 1500); do
    clipboard_equals "$type" "$file" && break
    kill -0 "$owner" 2>/dev/null || fail "xclip ended before it served the $type content"
    sleep 0.1
  done
  clipboard_equals "$type" "$file" || fail "xclip does not serve the $type content"

  program_start VOXTRELLIS_TEST_WAV="$root/probe.wav" VOXTRELLIS_TEST_AUTORUN=1 \
    VOXTRELLIS_FAKE_TRANSCRIPT=" Eingefügt"
  wait_until "the dictation with $type on the clipboard" grep -qs '"text":"Eingefügt"' "$root/data/history.json"
  # The entry is stored once the paste and the restore are done.
  wait_until "the $type content back on the clipboard" clipboard_equals "$type" "$file"
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
  kill "$owner" 2>/dev/null || true
  wait "$owner" 2>/dev/null || true
}

dictate_with_clipboard UTF8_STRING "$root/text.txt"
dictate_with_clipboard image/png "$root/image.png"
echo "the clipboard came back byte for byte: $(stat -c %s "$root/text.txt") bytes of text, $(stat -c %s "$root/image.png") of image"
