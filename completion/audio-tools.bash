# bash completion for Ostrell and wrenby: options, audio files, the format
# codes after Ostrell's -d, the depths after its -b, the file types after
# its -t, and the devices each tool lists after --device. After --, only files.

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

# The names TOOL lists for --device that begin with CUR. Names hold colons
# (alsa:hw:1,0), at which bash splits words: the part before the word being
# completed is left out of each name.
_ostrell_wrenby_devices()
{
    local tool=$1 cur=$2 IFS=$'\n'
    COMPREPLY=($(compgen -W "$("$tool" --list-devices 2>/dev/null | cut -f1)" -- "$cur"))
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local before=${cur%"${cur##*:}"} i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$before"}; done
    fi
}

# The word being completed and the option before it, with colons kept
# inside words.
_ostrell_wrenby_words()
{
    local i=$COMP_CWORD word=${COMP_WORDS[COMP_CWORD]}
    while ((i > 1)) && [[ $word == :* || ${COMP_WORDS[i-1]} == *: ]]; do
        ((i--))
        word=${COMP_WORDS[i]}$word
    done
    cur=$word
    prev=${COMP_WORDS[i-1]}
    ended=
    local j
    for ((j = 1; j < i; j++)); do [[ ${COMP_WORDS[j]} == -- ]] && ended=1; done
}

_Ostrell()
{
    local cur prev ended
    _ostrell_wrenby_words
    COMPREPLY=()
    if [[ $ended ]]; then
        _ostrell_wrenby_audio_files "$cur"
        return
    fi
    case $prev in
    --device) _ostrell_wrenby_devices Ostrell "$cur"; return ;;
    -d) COMPREPLY=($(compgen -W 'lpcm aac alac flac opus vorb .mp3 ulaw alaw ima4' -- "$cur")); return ;;
    -b) COMPREPLY=($(compgen -W '8 16 24 32 float' -- "$cur")); return ;;
    -c) COMPREPLY=($(compgen -W '1 2' -- "$cur")); return ;;
    -r) COMPREPLY=($(compgen -W '8000 16000 22050 44100 48000 96000' -- "$cur")); return ;;
    -s) return ;;
    -t) COMPREPLY=($(compgen -W 'caf wav aiff aifc au m4a mp4 aac flac opus ogg mp3' -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-d -b -c -r -s -t -v - -- --device --list-devices --help --version' -- "$cur"))
        return
    fi
    _ostrell_wrenby_audio_files "$cur"
}

_wrenby()
{
    local cur prev ended
    _ostrell_wrenby_words
    COMPREPLY=()
    if [[ $ended ]]; then
        _ostrell_wrenby_audio_files "$cur"
        return
    fi
    case $prev in
    --device) _ostrell_wrenby_devices wrenby "$cur"; return ;;
    -v | --volume) COMPREPLY=($(compgen -W '0.25 0.5 1.0 2.0' -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-v --volume -h --help - -- --device --list-devices --version' -- "$cur"))
        return
    fi
    _ostrell_wrenby_audio_files "$cur"
}

complete -F _Ostrell Ostrell
complete -F _wrenby wrenby
