# bash completion of tbctl's commands, options and their values. The
# candidates come from the tbctl being completed (tbctl __complete), so
# they are always that tbctl's own.
# Load it with: source <(tbctl completion bash)
_tbctl() {
    local current=${COMP_WORDS[COMP_CWORD]} reply kind
    reply=$("${COMP_WORDS[0]}" __complete "$((COMP_CWORD - 1))" "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null) || return
    kind=${reply%%$'\n'*}
    case $kind in
    files)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        ;;
    folders)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$current")
        ;;
    *)
        COMPREPLY=()
        [[ $reply == *$'\n'* ]] && mapfile -t COMPREPLY <<<"${reply#*$'\n'}"
        ;;
    esac
}
complete -F _tbctl tbctl tbctl.exe
