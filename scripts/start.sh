#!/usr/bin/env bash
# Installs what is missing, builds the desktop application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${UMBRAVEIL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if cmake --build "$build" -j"$(nproc)" --target umbraveil 2>/dev/null; then
  exec "$build/app/umbraveil" "$@"
fi

# Without the desktop target, show the engine at work on a sample it makes.
cmake --build "$build" -j"$(nproc)" --target umbraveil-redact
sample=$(mktemp -d)/sample.pdf
cat > "${sample%.pdf}.ps" <<'PS'
%!PS
/Helvetica findfont 12 scalefont setfont
72 700 moveto (Employee: John Doe, SSN 123-45-6789) show
72 680 moveto (Mail john.doe@example.com, phone (555) 123-4567) show
showpage
PS
ps2pdf "${sample%.pdf}.ps" "$sample"
"$build/cli/umbraveil-redact" --words "John Doe" "$sample"
