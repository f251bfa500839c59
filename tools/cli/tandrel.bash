# bash completion for tandrel: subcommands, each one's options, and files where an option takes one.
# tests/tools/CliTest.cpp checks that the options are those of `tandrel SUBCOMMAND --help`.
_tandrel()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" word options
    # The first word that is not an option is the subcommand: tandrel itself takes flags only.
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if [[ $word != -* ]]; then
            command=$word
            break
        fi
    done
    case $prev in
    --curve-secret | --router-key)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --allow | --dir)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --router | --bind)
        mapfile -t COMPREPLY < <(compgen -W "tcp://127.0.0.1:7410 tcp://[::1]:7410 ipc://" -- "$cur")
        return
        ;;
    esac
    local peer="--router --name --router-name --curve-secret --router-key --max-task-size --help"
    local request="$peer --timeout --version --json --verbose"
    case $command in
    "")
        mapfile -t COMPREPLY < <(compgen -W "router serve call members status decode keygen demo --help --version" -- "$cur")
        return
        ;;
    router)
        options="--bind --name --versions --interval --max-task-size --max-name-size --max-versions --max-members --max-outstanding --max-outstanding-per-instance
            --queue-size --peer-queue-bytes --total-queue-bytes --stats-interval --io-threads --trace --curve-secret
            --allow --help"
        ;;
    serve) options="$peer --versions --interval" ;;
    call) options="$request --target --list" ;;
    members | status) options=$request ;;
    decode) options="--help" ;;
    keygen) options="--dir --help" ;;
    demo) options="--trace --curve --help" ;;
    *) return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ $command == decode ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _tandrel tandrel
