#!/usr/bin/env bash
# The library's screen reading, on the program's own failure alert: it reads
# the alert's whole text, forgives the OCR its usual confusions, and fails on
# a text that differs in a word, a letter, a line or the order of the lines.
source "$(dirname "$0")/../support/lib.sh"
start_test

# The comparison: EXPECTED|READ|1 when they count as the same, 0 when not
# (\n breaks a line).
while IFS='|' read -r expected read_text same; do
  if same_text "$(printf '%b' "$expected")" "$(printf '%b' "$read_text")"; then result=1; else result=0; fi
  check "same_text [$expected] [$read_text]" "$same" "$result"
done <<'CASES'
Vesk12Updater|Veski2Updater|1
Vesk12Updater|VeskI2Updater|1
OK|0K|1
Packet out of sequence on retry data |Packet out of sequence on retry data|1
Error Updating|Error  Updating.|1
Failed to open file|Failed to open files|0
Failed to open file|Failed to open|0
Connection failed|Connection faild|0
Unknown Error|Unknown Eror|0
Error Updating\nTimed out waiting for retry response|Error Updating\n\nTimed out waiting for retry\nresponse|1
Error Updating\nTimed out waiting for retry|Error Updating\nTimed out waiting for retry\nresponse|0
Error Updating\nConnection failed|Error Updating Connection failed|0
Error Updating\nOK|Error Updating\nCancel\nOK|0
CASES

firmware=$WORK/update.syx
: >"$firmware"
start_app
browse_to "$MAIN_WIN" "$firmware"
rm "$firmware"
upload
alert=$(wait_window "$ALERT")

# The whole text, as the user reads it.
expect_alert_says "$alert" "Failed to open file"
expect_window_text "$alert" "Vesk12Updater
Error Updating
Failed to open file
OK"

# rejects TEXT: expect_window_text fails on TEXT, and for that reason.
rejects() {
  if (expect_window_text "$alert" "$1" 0.5) 2>"$WORK/rejected.log"; then
    fail "the alert was taken to show [$1]"
  fi
  grep -q 'does not show the expected text' "$WORK/rejected.log" \
    || fail "reading the alert failed otherwise: $(cat "$WORK/rejected.log")"
}

rejects "Vesk12Updater
Error Updating
Failed to open files
OK"
rejects "Vesk12Updater
Error Updating
Failed to read from file
OK"
rejects "Vesk12Updater
Error Updating
OK"
rejects "Vesk12Updater
Failed to open file
Error Updating
OK"
rejects "Vesk12Updater
Error Updating
Failed to open file
OK
Cancel"
rejects "Updating...
Error Updating
Failed to open file
OK"

key "$alert" Return
wait_no_window "$ALERT"
close_app
