#!/usr/bin/env bash
# Installs what is missing, builds the utility and starts it. Where there is
# no display, it starts a virtual one and says how to look at the window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The same tree and options as scripts/test.sh; only the utility is built.
bash scripts/build.sh build -- KorvantaUpdater
app=build/KorvantaUpdater_artefacts/RelWithDebInfo/KorvantaUpdater

if [ -n "${DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

cat <<'MSG'
No display: the utility runs on a virtual one. To look at it, in another shell:
  DISPLAY=$(cat /tmp/korvanta-display) import -window root /tmp/korvanta.png
and open /tmp/korvanta.png. Stop the utility with Ctrl+C.
MSG
exec bash scripts/with-display.sh bash -c 'echo "$DISPLAY" > /tmp/korvanta-display; exec "$0" "$@"' "$app" "$@"
