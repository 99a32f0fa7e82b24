#!/usr/bin/env bash
# Installs the speedscope app that the report's import test serves locally,
# from the npm registry, exactly as the committed lock file pins it.
#   install-speedscope.sh DEST
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${1:?usage: install-speedscope.sh DEST}"
mkdir -p "$dest"
cp "$root/tests/report/speedscope/package.json" "$root/tests/report/speedscope/package-lock.json" "$dest/"
cd "$dest"
# ci installs what the lock file names and checks each package's integrity;
# no package's install scripts run.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
