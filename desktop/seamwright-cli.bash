# bash completion for seamwright-cli
_seamwright_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    local options="-o --output --region --tile --tile-range --origin --flatten-lighting --shift --method --pile-right --no-pile-right
        --pile-lower --no-pile-lower --mask-smooth --mask-output --preview-output --preview-grid
        --max-pixels --threads --quality --lossy --polish --report -h --help --version"

    case "$prev" in
        -o|--output|--mask-output|--preview-output)
            # a picture file to write
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return ;;
        --method)
            mapfile -t COMPREPLY < <(compgen -W "paste fade-mix mask-edge-color balanced-blend" -- "$cur")
            return ;;
        --tile|--origin)
            # a size, or the texture's own
            mapfile -t COMPREPLY < <(compgen -W "auto" -- "$cur")
            return ;;
        --region|--tile-range|--shift|--mask-smooth|--preview-grid|--quality)
            # numbers: nothing to offer
            COMPREPLY=()
            return ;;
    esac

    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # the source picture
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _seamwright_cli seamwright-cli
