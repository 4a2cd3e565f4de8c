#!/usr/bin/env bash
# Ctrl+C and the SIGTERM of an ending session quit like the close box does.
source "$(dirname "$0")/../support/lib.sh"
start_test

for signal in INT TERM; do
  start_app
  kill -s "$signal" "$APP_PID"
  expect_exit "$APP_PID" 0
done
