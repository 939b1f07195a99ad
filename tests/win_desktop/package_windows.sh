#!/usr/bin/env bash
# The Windows package as a user gets it, under wine on a private X server, a
# private sound server and a wine prefix of its own: the program started
# alone (as Explorer starts it from inside the zip file) says what to do; the
# installer, run silently, puts the program, its licence texts, the
# Start-menu entry, the entry under Apps & Features and the default model in
# place; the installed program finds that model by itself and dictates German
# into the history; a second install while it runs ends it, replaces it and
# keeps the history; the uninstaller ends it again, removes the program, its
# entries, the autostart value and the web view's cache, and keeps the data
# folder. Then the program installed again moves to a folder of the user's
# own, chosen with /D=: the running copy ends, its files go, a file of the
# user's beside them stays, and the entries follow; a later plain install
# goes there too and repairs a cut-short default model, leaving the user's
# own model alone; an upgrade or a move that finds a file in use fails and
# leaves the installed version whole; a copy that no longer answers is ended
# and replaced; the uninstaller leaves every file the folder held before,
# and of neither copy anything but the data folder.
#   package_windows.sh BIN_DIR WINDOW_PROBE_EXE FILE_HOLDER_EXE WEBVIEW_DLL VERSION SOURCE_DIR
set -euo pipefail
bin=$1 probe=$2 holder=$3 webview=$4 version=$5 source_dir=$6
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
holder_exe=$root/probe/$(basename "$holder")
mkdir -p "$root/probe"
cp "$probe" "$holder" "$root/probe/"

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
licences="libwebview nlohmann-json whisper-model zlib unicode-data mingw-w64-runtime gcc-runtime"
for file in voxtrellis.exe transcribe.dll libwebview.dll uninstall.exe $(printf 'licences/%s.txt ' $licences); do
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
# In KiB: the program and the model the installer put there.
size=$(registry_value "$uninstall_key" EstimatedSize)
(( size * 1024 >= $(stat -c %s "$model") + $(stat -c %s "$program_dir/voxtrellis.exe") )) ||
  fail "Uninstall key: EstimatedSize is '$size'"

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
# made, the autostart value and the web view's cache; the data folder stays.
web_view_cache=$local_data/Voxtrellis/WebView2
mkdir -p "$web_view_cache/EBWebView/Default/Cache"
printf 'cache' >"$web_view_cache/EBWebView/Default/Cache/data_0"
# Where earlier builds let WebView2 keep it: the roaming profile, under the
# program's name.
old_web_view_cache=$roaming/voxtrellis.exe
mkdir -p "$old_web_view_cache/EBWebView/Default"
printf 'cache' >"$old_web_view_cache/EBWebView/Default/data_0"
wine reg add "$run_key" /v Voxtrellis /t REG_SZ /d "\"$program_win\\voxtrellis.exe\" --hidden" /f >/dev/null 2>&1
wine "$program_dir/voxtrellis.exe" --hidden >/dev/null 2>&1 &
running=$!
program_window() { grep -q '^Voxtrellis Anzeige|' < <(wine "$probe_exe" list 2>/dev/null); }
wait_for "the installed program did not start again" program_window
# Started as Apps & Features starts it; it runs on from a copy of itself and
# the key goes last.
wine "$program_win\\uninstall.exe" /S || fail "the silent uninstall ended with $?"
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
[ ! -e "$local_data/Voxtrellis" ] || fail "the web view's cache stays: $(find "$local_data/Voxtrellis")"
[ ! -e "$old_web_view_cache" ] || fail "the earlier builds' web view cache stays"
for file in settings.json history.json voxtrellis.log models/whisper-base-Q8_0.gguf; do
  [ -f "$data/$file" ] || fail "the uninstall removed the data folder's $file"
done
has_text || fail "the uninstall lost the history"

# Installed again in the default folder, running, started at log-on, and
# with a file of the user's own in the program folder.
wine "$setup" /S || fail "the install into the default folder ended with $?"
printf 'eigenes Modell' >"$program_dir/eigenes.gguf"
wine reg add "$run_key" /v Voxtrellis /t REG_SZ /d "\"$program_win\\voxtrellis.exe\" --hidden" /f >/dev/null 2>&1
wine "$program_dir/voxtrellis.exe" --hidden >/dev/null 2>&1 &
running=$!
wait_for "the installed program did not start in the default folder" program_window

# A folder of the user's own, chosen with /D=, that holds files already:
# the program moves there. The copy in the default folder ends and its files
# go, with the folder only as far as nothing else is in it; the entries and
# the autostart value name the new folder. The uninstaller later leaves
# every file the user's folder held as it was.
work=$WINEPREFIX/drive_c/Ablage/Arbeit
work_win='C:\Ablage\Arbeit'
mkdir -p "$work/licences" "$work/Briefe"
printf 'Vertrag vom 1. März\n' >"$work/licences/vertrag.txt"
printf 'Notizen\n' >"$work/notizen.txt"
printf 'Sehr geehrte Damen und Herren\n' >"$work/Briefe/brief.txt"
snapshot() {  # every folder and file under $work, with the files' content
  (cd "$work" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
users_files=$(snapshot)
wine "$setup" /S "/D=$work_win" || fail "the install into $work_win ended with $?"
wait_for "the move left the program running" ended "$running"
code=0
wait "$running" || code=$?
[ "$code" = 0 ] || fail "the running program ended with $code during the move"
[ "$(count "Beenden angefordert (Code None)")" = 3 ] || fail "the move did not ask the program to end"
cmp -s "$work/voxtrellis.exe" "$root/package/voxtrellis.exe" || fail "not installed into $work_win"
[ "$(registry_value "$uninstall_key" InstallLocation)" = "$work_win" ] ||
  fail "Uninstall key: InstallLocation is '$(registry_value "$uninstall_key" InstallLocation)'"
[ "$(registry_value "$uninstall_key" UninstallString)" = "\"$work_win\\uninstall.exe\"" ] ||
  fail "Uninstall key: UninstallString is '$(registry_value "$uninstall_key" UninstallString)'"
# What the default folder holds, once the program has left it: the user's file.
default_folder() { (cd "$program_dir" && find . -mindepth 1); }
[ "$(default_folder)" = ./eigenes.gguf ] || fail "the move left in the default folder: $(default_folder)"
[ "$(registry_value "$run_key" Voxtrellis)" = "\"$work_win\\voxtrellis.exe\" --hidden" ] ||
  fail "the autostart value is '$(registry_value "$run_key" Voxtrellis)'"
link_names() { grep -qaF "$1" "$link" || grep -qaF "$(printf '%s' "$1" | iconv -t UTF-16LE)" "$link"; }
link_names "$work_win\\voxtrellis.exe" || fail "the Start-menu entry does not start $work_win\\voxtrellis.exe"

# A plain install goes where the program already is. It replaces its own
# default model when an install was cut short in it; the user's own model
# stays as it is.
default_model=$data/models/whisper-base-Q8_0.gguf
truncate -s 66512382 "$default_model"
head -c 3000000 /dev/urandom >"$data/models/eigenes.gguf"
own_model=$(sha256sum <"$data/models/eigenes.gguf")$(stat -c %Y.%Z "$data/models/eigenes.gguf")
wine "$setup" /S || fail "the plain install ended with $?"
[ "$(default_folder)" = ./eigenes.gguf ] || fail "the plain install went to the default folder: $(default_folder)"
[ "$(registry_value "$uninstall_key" InstallLocation)" = "$work_win" ] || fail "the plain install moved the Uninstall key"
cmp -s "$default_model" "$model" || fail "the cut-short default model was not replaced"
[ "$(sha256sum <"$data/models/eigenes.gguf")$(stat -c %Y.%Z "$data/models/eigenes.gguf")" = "$own_model" ] ||
  fail "the install touched the user's own model"
[ -z "$(find "$data/models" -name '*.part')" ] || fail "a part of the model stays: $(ls "$data/models")"

# The next version, whose files all differ.
next_version=${version%.*}.$(( ${version##*.} + 1 ))
cp -al "$root/package" "$root/package-next"
for file in voxtrellis.exe transcribe.dll libwebview.dll licences/gcc-runtime.txt; do
  cp --remove-destination "$root/package/$file" "$root/package-next/$file"
  printf 'next' >>"$root/package-next/$file"
done
next_setup=$(bash "$source_dir/packaging/windows/build-installer" "$root/package-next" "$next_version" \
  "$root/next/Voxtrellis-$next_version-setup.exe")

# An upgrade or a move that finds a file in use changes nothing and says so
# by its exit code: a DLL that another program has loaded, a file held
# without sharing, and one held open against renaming (found only while the
# files are swapped or set aside).
mkfifo "$root/hold"
while read -r how file into; do
  installed=$(snapshot)
  wine "$holder_exe" "$how" "$work_win\\$file" <"$root/hold" >"$root/held.txt" 2>/dev/null &
  holding=$!
  exec 4>"$root/hold"
  held() { grep -q . "$root/held.txt"; }
  wait_for "the file holder did not start" held
  grep -qx gehalten < <(tr -d "\r" <"$root/held.txt") || fail "$how $file: $(cat "$root/held.txt")"
  code=0
  if [ "$into" = - ]; then
    what="the upgrade with $file held ($how)"
    wine "$next_setup" /S || code=$?
  else
    what="the move to $into with $file held ($how)"
    wine "$next_setup" /S "/D=$into" || code=$?
  fi
  exec 4>&-
  wait "$holding" || fail "the file holder ended with $?"
  [ "$code" = 2 ] || fail "$what ended with $code"
  [ "$(snapshot)" = "$installed" ] || fail "$what changed the program folder"
  [ "$(registry_value "$uninstall_key" DisplayVersion)" = "$version" ] &&
    [ "$(registry_value "$uninstall_key" InstallLocation)" = "$work_win" ] || fail "$what changed the Uninstall key"
  [ "$into" = - ] || [ ! -e "$(winepath -u "$into")" ] || fail "$what left $into: $(find "$(winepath -u "$into")")"
done <<'CASES'
image transcribe.dll -
open libwebview.dll -
read licences\gcc-runtime.txt -
open voxtrellis.exe C:\Anderswo
read licences\zlib.txt C:\Anderswo
CASES
wine "$next_setup" /S || fail "the upgrade ended with $?"
for file in voxtrellis.exe transcribe.dll libwebview.dll licences/gcc-runtime.txt; do
  cmp -s "$work/$file" "$root/package-next/$file" || fail "the upgrade did not replace $file"
done
[ "$(registry_value "$uninstall_key" DisplayVersion)" = "$next_version" ] || fail "the upgrade left the Uninstall key"

# A copy that no longer answers (stopped) is ended, after the 15 seconds
# that one which answers has to end, and the install goes on.
wine "$work/voxtrellis.exe" --hidden >/dev/null 2>&1 &
stopped=$!
wait_for "the installed program did not start in $work_win" program_window
kill -STOP "$stopped"
code=0
wine "$setup" /S || code=$?
left=no
program_window && left=yes
# Not left stopped should the install have failed to end it.
kill -KILL "$stopped" 2>/dev/null || true
wait "$stopped" || true
[ "$code" = 0 ] || fail "the install over a copy that no longer answers ended with $code"
[ "$left" = no ] || fail "the copy that no longer answers kept its windows"
cmp -s "$work/voxtrellis.exe" "$root/package/voxtrellis.exe" || fail "the install over a copy that no longer answers did not replace it"
[ "$(registry_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the install over a copy that no longer answers left the Uninstall key"

# The uninstaller removes the installer's files and nothing else; of the two
# copies only the data folder and the user's own files stay.
wine "$work_win\\uninstall.exe" /S || fail "the uninstall from $work_win ended with $?"
wait_for "the Uninstall key stays after the uninstall from $work_win" key_gone
[ "$(snapshot)" = "$users_files" ] || fail "the uninstall changed the user's folder: $(diff <(echo "$users_files") <(snapshot))"
[ "$(default_folder)" = ./eigenes.gguf ] || fail "the uninstall changed the default folder: $(default_folder)"
[ ! -e "$link" ] || fail "the Start-menu entry stays after the uninstall from $work_win"
[ -z "$(registry_value "$run_key" Voxtrellis)" ] || fail "the autostart value stays after the uninstall from $work_win"
[ ! -e "$local_data/Voxtrellis" ] || fail "the web view's cache stays after the uninstall from $work_win"
for file in settings.json history.json voxtrellis.log models/whisper-base-Q8_0.gguf; do
  [ -f "$data/$file" ] || fail "the uninstall from $work_win removed the data folder's $file"
done
echo "package: the program alone says what to do; install, dictation, upgrade and uninstall as expected;" \
  "a move to a folder of the user's own leaves nothing behind, a cut-short model repaired, a failed upgrade or move" \
  "changed nothing, a copy that no longer answers replaced"
