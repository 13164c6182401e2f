#!/usr/bin/env bash
# Plays Tidewake: installs what is missing, builds, makes the game data, starts a local server
# and the client. The game's working folder (data/, config.txt, server.txt, client_log.txt) is build/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
cd build
if [ -x ./tidewake ]; then
  echo "play: starting a local server (log in build/server.log) and the client"
  ./tidewake-server >server.log 2>&1 </dev/null &
  server=$!
  trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
  ./tidewake
else
  echo "play: the client is not built yet; starting the server (F12 or Ctrl+C stops it)."
  echo "play: to fill it with bots, run in another terminal: cd build && ./tidewake-bot --bots 8"
  exec ./tidewake-server
fi
