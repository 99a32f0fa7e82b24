#!/usr/bin/env bash
# Installs DuckDB for Node (its prebuilt binding for this platform), which
# the table test queries zym-report's CSV with, from the npm registry
# exactly as the committed lock file pins it.
#   install.sh DEST
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dest="${1:?usage: install.sh DEST}"
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
cd "$dest"
# ci installs what the lock file names and checks each package's integrity;
# no package's install scripts run.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
