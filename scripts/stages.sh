# Sourced by the test scripts: times their stages, so that the end of a run
# shows where the minutes went.
#   stage NAME COMMAND...   runs the command and notes its time
#   print_stages            shows the notes, with the total
# The notes go to $TB_STAGE_LOG, so that a script called by another adds to
# the caller's list; a script that finds it unset starts a list of its own.
if [ -z "${TB_STAGE_LOG:-}" ]; then
  TB_STAGE_LOG=$(mktemp)
  export TB_STAGE_LOG
  TB_STAGE_LOG_OWNER=$$
fi

stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  printf '%s\t%d\t%d\n' "$name" $((SECONDS - start)) "$status" >>"$TB_STAGE_LOG"
  return "$status"
}

# Only the script that started the list prints it, and removes it.
print_stages() {
  [ "${TB_STAGE_LOG_OWNER:-}" = "$$" ] || return 0
  echo "=== stage times"
  awk -F'\t' '
    { printf "  %-24s %4d s%s\n", $1, $2, $3 == 0 ? "" : "  (failed)"; total += $2 }
    END { printf "  %-24s %4d s (%d min %d s)\n", "total", total, total / 60, total % 60 }
  ' "$TB_STAGE_LOG"
  rm -f "$TB_STAGE_LOG"
}
