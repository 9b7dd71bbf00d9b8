# bash completion for seamwright-cli
_seamwright_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    # The settings of a tile, the same for one file and for a batch (the
    # option table's settings; tests/cli checks these lists against it).
    local settings="--region --tile --tile-range --origin --flatten-lighting --shift --method
        --pile-right --no-pile-right --pile-lower --no-pile-lower --mask-smooth --polish --equalize
        --threads --max-pixels --quality --lossy --exr-half -h --help --version"
    local options="-o --output $settings --mask-output --preview-output --preview-grid --report"
    local batch_options="-o --output -r --recursive --format --jobs --memory --force --report
        --material --normal-y $settings"
    local material_options="-o --output --guide --role --normal-y --suffix --report $settings"
    local methods="paste fade-mix mask-edge-color balanced-blend seam-cut"
    local batch= material=
    [[ ${COMP_WORDS[1]} == batch && $COMP_CWORD -gt 1 ]] && batch=1
    [[ ${COMP_WORDS[1]} == material && $COMP_CWORD -gt 1 ]] && batch=1 && material=1

    # --report=FILE: bash splits the word at '='.
    if [[ $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --report ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        return
    fi
    # --flatten-lighting=RADIUS, --equalize=RADIUS: a number
    if [[ $prev == = ]]; then
        COMPREPLY=()
        return
    fi

    case "$prev" in
        -o|--output)
            if [[ -n $batch ]]; then
                # the folder for the tiles
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            else
                # a picture file to write
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            compopt -o filenames 2>/dev/null
            return ;;
        --mask-output|--preview-output|--report)
            # --report's file is optional for one file: an option may follow it
            if [[ $prev == --report && -n $material && $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$material_options" -- "$cur")
                return
            fi
            if [[ $prev == --report && -z $batch && $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
                return
            fi
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return ;;
        --guide)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return ;;
        --normal-y)
            mapfile -t COMPREPLY < <(compgen -W "up down" -- "$cur")
            return ;;
        --role|--suffix)
            COMPREPLY=()
            return ;;
        --method)
            mapfile -t COMPREPLY < <(compgen -W "$methods" -- "$cur")
            return ;;
        --format)
            mapfile -t COMPREPLY < <(compgen -W "bmp png jpg webp tif exr tga" -- "$cur")
            return ;;
        --tile|--origin)
            # a size, or the texture's own
            mapfile -t COMPREPLY < <(compgen -W "auto" -- "$cur")
            return ;;
        --region|--tile-range|--shift|--mask-smooth|--preview-grid|--quality|--max-pixels|--threads|--jobs|--memory)
            # numbers: nothing to offer
            COMPREPLY=()
            return ;;
    esac

    if [[ "$cur" == -* ]]; then
        if [[ -n $material ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$material_options" -- "$cur")
        elif [[ -n $batch ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$batch_options" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        fi
        return
    fi
    # the source picture, or for a batch the pictures and folders; first, the batch command
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    if [[ $COMP_CWORD -eq 1 ]]; then
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "batch material" -- "$cur")
    fi
    compopt -o filenames 2>/dev/null
}
complete -F _seamwright_cli seamwright-cli
