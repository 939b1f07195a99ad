#!/usr/bin/env bash
# Every DLL that the Windows package's programs and libraries import is in the
# package, in every 64-bit Windows 10 and 11, or a declared prerequisite. Reads
# the import tables only: no wine.
#   package_imports.sh BIN_DIR WEBVIEW_DLL VERSION SOURCE_DIR
set -euo pipefail
bin=$1 webview=$2 version=$3 source_dir=$4
[ -f "$webview" ] || { echo "FAILED: no web view library: run bash scripts/get-webview"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
bash "$source_dir/packaging/windows/stage" "$root/package" "$bin" "$webview" "" "$version"
bash "$source_dir/packaging/windows/check-imports" "$root/package"
