#!/usr/bin/env bash
# The Windows package as a user gets it, under wine on a private X server, a
# private sound server and a wine prefix of its own: the program started
# alone (as Explorer starts it from inside the zip file) says what to do; the
# installer, run silently, puts the program, the Start-menu entry, the entry
# under Apps & Features and the default model in place; the installed program
# finds that model by itself and dictates German into the history; a second
# install while it runs ends it, replaces it and keeps the history; the
# uninstaller ends it again, removes the program, its entries and the
# autostart value, and keeps the data folder.
#   package_windows.sh BIN_DIR WINDOW_PROBE_EXE WEBVIEW_DLL VERSION SOURCE_DIR
set -euo pipefail
bin=$1 probe=$2 webview=$3 version=$4 source_dir=$5
# The model from the cache (scripts/get-model), by its Linux path.
models=${XDG_CACHE_HOME:-$HOME/.cache}/voxtrellis/models
model=$models/whisper-base-Q8_0.gguf
clip=$source_dir/tests/recognition/clips/de_2.wav
spoken='Ich habe morgen um 10 Uhr einen Termin beim Arzt'
[ -f "$model" ] || { echo "FAILED: $model is missing: run bash scripts/get-model $models"; exit 1; }
[ -f "$webview" ] || { echo "FAILED: no web view library: run bash scripts/get-webview"; exit 1; }

log=
fail() { echo "FAILED: $*"; echo "--- log"; cat "$log" 2>/dev/null || true; exit 1; }
wait_for() {  # wait_for DESCRIPTION COMMAND...: generous, the machine may be loaded
  local what=$1; shift
  for _ in $(seq 1 1500); do "$@" && return 0; sleep 0.2; done
  fail "$what"
}
ended() { ! kill -0 "$1" 2>/dev/null; }

source "$source_dir/tests/win_desktop/wine_session.sh"
bash "$source_dir/packaging/windows/stage" "$root/package" "$bin" "$webview" "$model" "$version" >/dev/null
setup=$(bash "$source_dir/packaging/windows/build-installer" "$root/package" "$version" "$root/Voxtrellis-$version-setup.exe")
probe_exe=$root/probe/$(basename "$probe")
mkdir -p "$root/probe"
cp "$probe" "$probe_exe"

# The program alone in a folder, as Explorer runs it from inside the zip file.
mkdir -p "$root/unzipped-alone"
cp "$root/package/voxtrellis.exe" "$root/unzipped-alone/"
wine "$root/unzipped-alone/voxtrellis.exe" >/dev/null 2>&1 &
alone=$!
wait_for "no message box for the missing engine library" \
  sh -c "wine '$probe_exe' message Voxtrellis >'$root/message.txt' 2>/dev/null"
grep -qF "transcribe.dll fehlt im Ordner von voxtrellis.exe" "$root/message.txt" &&
  grep -qF "entpacke zuerst die ganze ZIP-Datei" "$root/message.txt" || fail "message box: $(cat "$root/message.txt")"
code=0
wait "$alone" || code=$?
[ "$code" = 1 ] || fail "the program alone ended with $code"

users=$WINEPREFIX/drive_c/users
local_data=$(find "$users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n1)
roaming=$(find "$users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n1)
program_dir=$local_data/Programs/Voxtrellis
data=$roaming/Voxtrellis
link="$roaming/Microsoft/Windows/Start Menu/Programs/Voxtrellis.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Voxtrellis'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
log=$data/voxtrellis.log
registry_value() {  # registry_value KEY NAME: the value's data
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}
count() { grep -cF "$1" "$log" 2>/dev/null || true; }

# A silent install.
wine "$setup" /S || fail "the silent install ended with $?"
for file in voxtrellis.exe transcribe.dll libwebview.dll uninstall.exe licences/libwebview.txt; do
  [ -f "$program_dir/$file" ] || fail "not installed: $file"
done
cmp -s "$program_dir/voxtrellis.exe" "$root/package/voxtrellis.exe" || fail "the installed program differs"
[ -f "$link" ] || fail "no Start-menu entry"
cmp -s "$data/models/whisper-base-Q8_0.gguf" "$model" || fail "the default model is not in the models folder"
program_win=$(winepath -w "$program_dir")
for check in "DisplayName=Voxtrellis" "DisplayVersion=$version" "Publisher=Voxtrellis" \
             "DisplayIcon=$program_win\\voxtrellis.exe,0" "UninstallString=\"$program_win\\uninstall.exe\""; do
  value=$(registry_value "$uninstall_key" "${check%%=*}")
  [ "$value" = "${check#*=}" ] || fail "Uninstall key: ${check%%=*} is '$value'"
done
size=$(registry_value "$uninstall_key" EstimatedSize)
(( size > 1000 )) || fail "Uninstall key: EstimatedSize is '$size'"

# The installed program, with no data folder given, finds the installed model.
printf '{"paste_method":"none","sounds":false,"live_preview":false,"language":"de"}' >"$data/settings.json"
VOXTRELLIS_TEST_WAV=$(winepath -w "$clip") VOXTRELLIS_TEST_AUTORUN=1 \
  wine "$program_dir/voxtrellis.exe" --hidden >/dev/null 2>&1 &
dictating=$!
has_text() { grep -qF "\"text\":\"$spoken" "$data/history.json" 2>/dev/null; }
wait_for "no history entry with the spoken sentence" has_text
grep -qF "Modell geladen: " "$log" || fail "log lacks: Modell geladen"

# A second install while it runs ends it, replaces its files, keeps the data.
changed_before=$(stat -c %Z "$program_dir/voxtrellis.exe")
model_before=$(stat -c %Y.%Z "$data/models/whisper-base-Q8_0.gguf")
sleep 1  # a replaced file shows a later change time
wine "$setup" /S || fail "the second silent install ended with $?"
wait_for "the install left the program running" ended "$dictating"
code=0
wait "$dictating" || code=$?
[ "$code" = 0 ] || fail "the running program ended with $code during the install"
[ "$(count "Beenden angefordert (Code None)")" = 1 ] || fail "the install did not ask the program to end"
[ "$(stat -c %Z "$program_dir/voxtrellis.exe")" != "$changed_before" ] || fail "the program was not replaced"
[ "$(stat -c %Y.%Z "$data/models/whisper-base-Q8_0.gguf")" = "$model_before" ] || fail "the model was written again"
has_text || fail "the second install lost the history"

# The uninstaller ends the running program and removes what the installer
# made, and the autostart value; the data folder stays.
wine reg add "$run_key" /v Voxtrellis /t REG_SZ /d "\"$program_win\\voxtrellis.exe\" --hidden" /f >/dev/null 2>&1
wine "$program_dir/voxtrellis.exe" --hidden >/dev/null 2>&1 &
running=$!
program_window() { wine "$probe_exe" list 2>/dev/null | grep -q '^Voxtrellis Anzeige|'; }
wait_for "the installed program did not start again" program_window
# The uninstaller runs on from a copy of itself; the key goes last.
wine "$program_dir/uninstall.exe" /S || fail "the silent uninstall ended with $?"
key_gone() { ! wine reg query "$uninstall_key" >/dev/null 2>&1; }
wait_for "the Uninstall key stays" key_gone
wait_for "the uninstall left the program running" ended "$running"
code=0
wait "$running" || code=$?
[ "$code" = 0 ] || fail "the running program ended with $code during the uninstall"
[ "$(count "Beenden angefordert (Code None)")" = 2 ] || fail "the uninstall did not ask the program to end"
[ ! -e "$program_dir" ] || fail "program files left: $(ls -R "$program_dir")"
[ ! -e "$link" ] || fail "the Start-menu entry stays"
[ -z "$(registry_value "$run_key" Voxtrellis)" ] || fail "the autostart value stays"
for file in settings.json history.json voxtrellis.log models/whisper-base-Q8_0.gguf; do
  [ -f "$data/$file" ] || fail "the uninstall removed the data folder's $file"
done
has_text || fail "the uninstall lost the history"
echo "package: the program alone says what to do; install, dictation, upgrade and uninstall as expected"
