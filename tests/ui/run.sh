#!/usr/bin/env bash
# Runs the page tests in headless Chromium; installs the pinned driver on first use.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
set +e
node --test ./*.test.mjs
exit $?
