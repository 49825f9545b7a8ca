# SPDX-License-Identifier: Apache-2.0
# bash completion for dazorid: its commands, their options, and file names
# where a command takes a file. Commands and options are read from the
# program's own --help, so a new command or option needs nothing here, and
# what --help does not list is not offered: the older --out and rsa's --key
# still work as prefixes of --output and --key-file, but each option has one
# spelling. "help COMMAND..." is completed with command words only. Plain
# bash only: compgen and COMPREPLY, none of bash-completion's helpers.

# _dazorid_help COMMAND-WORDS...: the --help of that command, without CRs.
_dazorid_help() {
    local line
    "$_dazorid_program" "$@" --help 2>/dev/null | while IFS= read -r line; do
        printf '%s\n' "${line%$'\r'}"
    done
}

# Reads one --help text into _dazorid_commands (its subcommands),
# _dazorid_options (every option name), _dazorid_values (options that take a
# value, each as NAME=TYPE) and _dazorid_operand (the type of its first
# positional operand, if any).
_dazorid_read_help() {
    _dazorid_commands=() _dazorid_options=() _dazorid_values=() _dazorid_operand=""
    local section="" line first type name
    while IFS= read -r line; do
        case $line in
        Subcommands:*) section=commands; continue ;;
        Positionals:*) section=positionals; continue ;;
        Options:* | *"Options:") section=options; continue ;;
        "") continue ;;
        [!\ ]*) section=""; continue ;;
        esac
        # Entries stand two or four spaces in; deeper lines go on a
        # description.
        [[ $line =~ ^(  |    )[^\ ] ]] || continue
        read -r first type _ <<<"$line"
        case $section in
        commands) _dazorid_commands+=("$first") ;;
        positionals) [ -n "$_dazorid_operand" ] || _dazorid_operand=${type%%=*} ;;
        options)
            [[ $first == -* ]] || continue
            # A type is written in capitals (FILE, PATH, HEX); a flag has none.
            [[ $type =~ ^[A-Z][A-Z0-9_]*(=.*)?$ ]] || type=""
            local IFS=,
            for name in $first; do
                _dazorid_options+=("$name")
                [ -z "$type" ] || _dazorid_values+=("$name=${type%%=*}")
            done
            unset IFS
            ;;
        esac
    done < <(_dazorid_help "$@")
}

_dazorid_files() {  # CURRENT-WORD
    local IFS=$'\n'
    COMPREPLY+=($(compgen -f -- "$1"))
    compopt -o filenames 2>/dev/null
    return 0
}

_dazorid_takes_file() {  # TYPE
    case $1 in FILE | PATH | DIR) return 0 ;; esac
    return 1
}

_dazorid() {
    _dazorid_program=${COMP_WORDS[0]}
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" i word
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --key-file=PATH: bash splits at the =, so the option is two words back.
    if [ "$cur" = "=" ]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]} cur=""
    elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    # The command words typed so far, each a subcommand of the one before;
    # the value of an option that takes one is skipped.
    local -a path=()
    local first=1 helping=0
    if [ "$COMP_CWORD" -gt 1 ] && [ "${COMP_WORDS[1]}" = help ]; then first=2 helping=1; fi
    _dazorid_read_help
    for ((i = first; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            local value
            for value in "${_dazorid_values[@]}"; do
                [ "${value%%=*}" = "$word" ] && { i=$((i + 1)); break; }
            done
            continue
        fi
        local known
        for known in "${_dazorid_commands[@]}"; do
            if [ "$known" = "$word" ]; then
                path+=("$word")
                _dazorid_read_help "${path[@]}"
                break
            fi
        done
    done

    if [ "$helping" -eq 1 ]; then
        COMPREPLY=($(compgen -W "${_dazorid_commands[*]}" -- "$cur"))
        return 0
    fi
    # "help" is a command word of the tool's own, beside those --help lists.
    [ "${#path[@]}" -eq 0 ] && _dazorid_commands+=(help)
    local value
    for value in "${_dazorid_values[@]}"; do
        if [ "${value%%=*}" = "$prev" ]; then
            if _dazorid_takes_file "${value#*=}"; then _dazorid_files "$cur"; fi
            return 0
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_dazorid_options[*]}" -- "$cur"))
        return 0
    fi
    if [ ${#_dazorid_commands[@]} -gt 0 ]; then
        COMPREPLY=($(compgen -W "${_dazorid_commands[*]}" -- "$cur"))
    fi
    if _dazorid_takes_file "$_dazorid_operand"; then _dazorid_files "$cur"; fi
    return 0
}

complete -F _dazorid dazorid
