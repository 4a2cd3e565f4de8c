#!/usr/bin/env bash
# Every sequencer function that the utility imports must come from the
# stand-in: one left to the real library would be handed the stand-in's
# handle. Run again whenever JUCE changes.
#   tests/e2e/standin-covers-imports.sh UTILITY STANDIN
set -euo pipefail
imported=$(nm -D --undefined-only "$1" | grep -o 'snd_seq_[a-z_]*' | sort -u)
defined=$(nm -D --defined-only "$2" | grep -o 'snd_seq_[a-z_]*' | sort -u)
[ -n "$imported" ] || { echo "the utility imports no sequencer function: is it built with ALSA?"; exit 1; }
missing=$(comm -23 <(echo "$imported") <(echo "$defined"))
if [ -n "$missing" ]; then
  echo "not in the stand-in:"
  echo "$missing"
  exit 1
fi
echo "all $(echo "$imported" | wc -l) imported sequencer functions are in the stand-in"
