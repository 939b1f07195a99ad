# Sourced by the scripts that run Windows programs on a desktop of their own:
# a private X server, a private sound server and a wine prefix under the
# temporary folder $root, with HOME and the XDG folders in it, all removed
# when the script exits. Needs $source_dir; wine's own services are started
# here once, not inside the first program's run.
root=$(mktemp -d)
x_pid=
end_wine_session() {
  WINEPREFIX=$root/prefix wineserver -k >/dev/null 2>&1 || true
  bash "$source_dir/scripts/test-pulse" stop "$root/pulse" >/dev/null 2>&1 || true
  [ -n "$x_pid" ] && bash "$source_dir/scripts/test-x" stop "$x_pid" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap end_wine_session EXIT
trap 'exit 1' INT TERM

read -r display x_pid < <(bash "$source_dir/scripts/test-x" start)
while IFS= read -r setting; do export "${setting?}"; done < <(bash "$source_dir/scripts/test-pulse" start "$root/pulse")
# No .NET and no browser engine in the prefix, no shortcuts into the menus of
# the machine running the tests, and no crash debugger, whose dialog would
# hold a crashed test until ctest's timeout.
export DISPLAY=$display WINEPREFIX=$root/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=;winedbg.exe="
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share XDG_CONFIG_HOME=$root/home/.config
export XDG_CACHE_HOME=$root/home/.cache
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
