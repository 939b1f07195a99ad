#!/usr/bin/env bash
# The installer speaks to the user as the program does, with "du": no text of
# the installer or of its uninstaller, NSIS's own standard texts included,
# says "Sie", "Ihr" or "Ihnen". Read from an installer built without
# compression, where every text is plain UTF-16; no wine.
#   installer_texts.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
nsi=$source_dir/packaging/windows/voxtrellis.nsi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Stand-ins for the package's files: only the texts matter here.
mkdir -p "$root/package/licences"
while IFS= read -r file; do
  printf 'x' >"$root/package/${file//\\//}"
done < <(sed -n 's/^ *!insertmacro ${DO} "\([^$"]*\)"$/\1/p' "$nsi")
printf 'x' >"$root/package/whisper-base-Q8_0.gguf"
makensis -V2 -X"SetCompress off" -DVERSION=0.0.0 -DPACKAGE_DIR="$root/package" -DOUTFILE="$root/Voxtrellis-0.0.0-setup.exe" \
  -DMODEL_SIZE=1 -DMODEL_CRC32=00000000 "$nsi" >&2

python3 - "$root/Voxtrellis-0.0.0-setup.exe" <<'PY'
import re
import sys

data = open(sys.argv[1], "rb").read()
# The texts lie at even or odd offsets.
texts = "\n".join(data[start:len(data) - (len(data) - start) % 2].decode("utf-16-le", "replace") for start in (0, 1))
# Seen only when the texts were read at all.
expected = [
    "für dein Benutzerkonto",
    "Klicke auf Weiter, um fortzufahren.",
    "Bitte warte, während Voxtrellis installiert wird.",
    "Voxtrellis wurde auf deinem Computer installiert.",
    "Willst du die Installation von Voxtrellis wirklich abbrechen?",
    "Bitte beende das Programm, das die Datei benutzt",
    "Voxtrellis wird von deinem Computer entfernt.",
    "Bitte warte, während Voxtrellis entfernt wird.",
]
missing = [text for text in expected if text not in texts]
formal = sorted({texts[max(0, found.start() - 40):found.end() + 30]
                 for found in re.finditer(r"\b(Sie|Ihr|Ihre|Ihrem|Ihren|Ihrer|Ihres|Ihnen)\b", texts)})
for text in missing:
    print(f"FAILED: the installer lacks: {text}")
for text in formal:
    print(f"FAILED: the installer says \"Sie\": {text!r}")
if missing or formal:
    sys.exit(1)
print("installer texts: all with du")
PY
