#!/bin/sh
# A stand-in for a user's player command, for the klang tests:
#   standin_player.sh RECORD SECONDS STATUS SONG-FILE [WORDS...]
# It writes down, in the directory RECORD, under its process id: its arguments after
# the first three (PID.args, one a line), the bytes of SONG-FILE (PID.data) and the
# signals it gets (PID.signals: TERM, CONT, and END when it ends by itself); appends its
# process id to RECORD/order; says on standard output what it plays and on standard
# error where its standard input comes from; then "plays" for SECONDS and exits with
# STATUS.
record=$1 seconds=$2 status=$3
shift 3
run="$record/$$"
printf '%s\n' "$@" > "$run.args"
cat -- "$1" > "$run.data"
echo "playing $1"
echo "input from $(readlink /proc/$$/fd/0)" >&2
echo "$$" >> "$record/order"
trap 'echo TERM >> "$run.signals"; kill "$child" 2>/dev/null; exit 143' TERM
trap 'echo CONT >> "$run.signals"' CONT
sleep "$seconds" &
child=$!
# A trapped signal ends a wait early; the song goes on until sleep ends.
while kill -0 "$child" 2>/dev/null; do wait "$child"; done
echo END >> "$run.signals"
exit "$status"
