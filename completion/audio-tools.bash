# bash completion for Ostrell and wrenby: options, audio files, and the
# format codes after Ostrell's -d.

_ostrell_wrenby_audio_files()
{
    local IFS=$'\n' restore
    restore=$(shopt -p extglob)
    shopt -s extglob
    COMPREPLY=($(compgen -f -X '!*.@(caf|wav|wave|aif|aiff|aifc|au|snd|m4a|mp4|aac|adts|flac|opus|mp3|ogg|CAF|WAV|WAVE|AIF|AIFF|AIFC|AU|SND|M4A|MP4|AAC|ADTS|FLAC|OPUS|MP3|OGG)' -- "$1")
                 $(compgen -d -- "$1"))
    eval "$restore"
    compopt -o filenames 2>/dev/null
}

_Ostrell()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
    -d) COMPREPLY=($(compgen -W 'lpcm aac alac flac opus ulaw alaw ima4' -- "$cur")); return ;;
    -c) COMPREPLY=($(compgen -W '1 2' -- "$cur")); return ;;
    -r) COMPREPLY=($(compgen -W '8000 16000 22050 44100 48000 96000' -- "$cur")); return ;;
    -s) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-d -c -r -s -v --help --version' -- "$cur"))
        return
    fi
    _ostrell_wrenby_audio_files "$cur"
}

_wrenby()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
    -v | --volume) COMPREPLY=($(compgen -W '0.25 0.5 1.0 2.0' -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-v --volume -h --help --version' -- "$cur"))
        return
    fi
    _ostrell_wrenby_audio_files "$cur"
}

complete -F _Ostrell Ostrell
complete -F _wrenby wrenby
