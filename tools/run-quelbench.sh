#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds Quelbench in build/ and starts
# it. Arguments go to Quelbench.
#
#   tools/run-quelbench.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-packages.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target Quelbench --parallel "$(nproc)"
exec build/quelbench/Quelbench "$@"
