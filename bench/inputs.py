"""The benchmark's input files, made with sox and ffmpeg and kept in a cache
directory: the same inputs for every tool and every run.

Every file holds 44.1 kHz stereo: a 440 Hz tone on the left, pink noise on
the right, both at half scale, loud from the first frame to the last and
cut off there, with no fade (so that both the first and the last sound of a
launch are easy to find in a capture)."""

import os
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor

RATE = 44100
CHANNELS = 2

# kind -> (file name suffix, ffmpeg arguments that encode a WAV file to it)
ENCODINGS = {
    "flac": (".flac", ()),
    "vorbis": (".ogg", ("-c:a", "libvorbis")),
    "opus": (".opus", ("-c:a", "libopus")),
    "mp3": (".mp3", ("-c:a", "libmp3lame", "-b:a", "192k")),
    "m4a": (".m4a", ("-c:a", "aac")),
}

# kind -> (file name suffix, sox output options): linear PCM other than 16-bit stereo
PCM_VARIANTS = {
    "wav24": ("-24bit.wav", ("-c", "2", "-b", "24", "-e", "signed-integer")),
    "wavfloat": ("-float.wav", ("-c", "2", "-b", "32", "-e", "floating-point")),
    "wav6ch": ("-6ch.wav", ("-c", "6", "-b", "16", "-e", "signed-integer")),
}


def _run(argv):
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), result.stderr.decode("utf-8", "replace").strip()))


def _synth_wav(path, seconds, options=("-c", str(CHANNELS), "-b", "16", "-e", "signed-integer")):
    """Tone and noise on alternate channels (tone on the first)."""
    channels = int(options[options.index("-c") + 1])
    voices = [("sine", "440"), ("pinknoise",)] * ((channels + 1) // 2)
    _run(["sox", "-n", "-r", str(RATE), *options, path + ".tmp.wav", "synth", "%g" % seconds,
          *(word for voice in voices[:channels] for word in voice), "vol", "0.5"])
    os.replace(path + ".tmp.wav", path)


def _repeat_wav(path, unit, times):
    """A WAV file of `times` copies of unit's sample data, written directly:
    much faster than synthesising an hour."""
    with open(unit, "rb") as f:
        whole = f.read()
    pos = 12
    data = None
    while pos + 8 <= len(whole):
        tag, size = whole[pos:pos + 4], struct.unpack("<I", whole[pos + 4:pos + 8])[0]
        if tag == b"data":
            data = whole[pos + 8:pos + 8 + size]
            break
        pos += 8 + size + (size & 1)
    if data is None:
        raise RuntimeError("no data chunk in " + unit)
    total = len(data) * times
    if total + 36 > 0xFFFFFFFF:
        raise RuntimeError("too long for a WAV file: " + path)
    block = CHANNELS * 2
    header = b"RIFF" + struct.pack("<I", 36 + total) + b"WAVE" + b"fmt " + struct.pack(
        "<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * block, block, 16) + b"data" + struct.pack("<I", total)
    with open(path + ".tmp", "wb") as f:
        f.write(header)
        for _ in range(times):
            f.write(data)
    os.replace(path + ".tmp", path)


def _ffmpeg(source, path, *codec):
    tmp = path + ".tmp" + os.path.splitext(path)[1]
    _run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, *codec, tmp])
    os.replace(tmp, path)


def _adts_frames(data):
    """Splits an ADTS stream into (header fields, raw frame payload)."""
    frames = []
    pos = 0
    while pos + 7 <= len(data):
        if data[pos] != 0xFF or data[pos + 1] & 0xF0 != 0xF0:
            raise RuntimeError("lost ADTS sync at byte %d" % pos)
        protection_absent = data[pos + 1] & 1
        profile = data[pos + 2] >> 6
        rate_index = (data[pos + 2] >> 2) & 0xF
        channels = ((data[pos + 2] & 1) << 2) | (data[pos + 3] >> 6)
        length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        blocks = (data[pos + 6] & 3) + 1
        header = 7 if protection_absent else 9
        if blocks != 1 or length <= header or pos + length > len(data):
            raise RuntimeError("unexpected ADTS frame at byte %d" % pos)
        frames.append(((profile + 1, rate_index, channels), data[pos + header:pos + length]))
        pos += length
    return frames


def _descriptor(tag, body):
    size = len(body)
    return bytes([tag, 0x80 | (size >> 21 & 0x7F), 0x80 | (size >> 14 & 0x7F), 0x80 | (size >> 7 & 0x7F),
                  size & 0x7F]) + body


def _varint(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def _chunk(tag, body):
    return tag + struct.pack(">q", len(body)) + body


def write_caf_aac(adts_path, path, valid_frames, priming=1024):
    """A CAF file with the AAC packets of an ADTS stream: description, ES
    descriptor cookie, packet table and data chunks."""
    with open(adts_path, "rb") as f:
        frames = _adts_frames(f.read())
    if not frames:
        raise RuntimeError("no AAC frames in " + adts_path)
    (object_type, rate_index, channels), _ = frames[0]
    config = struct.pack(">H", object_type << 11 | rate_index << 7 | channels << 3)
    sizes = [len(payload) for _, payload in frames]
    decoder_config = bytes([0x40, 0x15]) + struct.pack(">I", max(sizes))[1:] + struct.pack(
        ">II", 0, 0) + _descriptor(0x05, config)
    es = _descriptor(0x03, struct.pack(">HB", 0, 0) + _descriptor(0x04, decoder_config) + _descriptor(0x06, b"\x02"))
    total = len(frames) * 1024
    valid = min(valid_frames, total - priming)
    desc = struct.pack(">d4sIIIII", float(RATE), b"aac ", object_type, 0, 1024, channels, 0)
    pakt = struct.pack(">qqii", len(frames), valid, priming, total - priming - valid) + b"".join(
        _varint(s) for s in sizes)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"caff" + struct.pack(">HH", 1, 0))
        f.write(_chunk(b"desc", desc))
        f.write(_chunk(b"kuki", es))
        f.write(_chunk(b"pakt", pakt))
        f.write(b"data" + struct.pack(">q", 4 + sum(sizes)) + struct.pack(">I", 0))
        for _, payload in frames:
            f.write(payload)
    os.replace(tmp, path)


class Inputs:
    """Makes (once) and names the input files in cache_dir."""

    def __init__(self, cache_dir):
        self.dir = cache_dir
        os.makedirs(cache_dir, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def _need(self, name, make):
        path = self.path(name)
        if not os.path.exists(path):
            make(path)
        return path

    def wav(self, seconds):
        return self._need("tone-%gs.wav" % seconds, lambda p: _synth_wav(p, seconds))

    def m4a(self, seconds):
        return self.encoded("m4a", seconds)

    def encoded(self, kind, seconds):
        """The WAV file of that length encoded as ENCODINGS[kind]."""
        suffix, codec = ENCODINGS[kind]
        return self._need("tone-%gs%s" % (seconds, suffix), lambda p: _ffmpeg(self.wav(seconds), p, *codec))

    def pcm_variant(self, kind, seconds):
        suffix, options = PCM_VARIANTS[kind]
        return self._need("tone-%gs%s" % (seconds, suffix), lambda p: _synth_wav(p, seconds, options))

    def file(self, kind, seconds):
        """The input of that kind: "wav", a key of PCM_VARIANTS or of ENCODINGS."""
        if kind == "wav":
            return self.wav(seconds)
        if kind in PCM_VARIANTS:
            return self.pcm_variant(kind, seconds)
        return self.encoded(kind, seconds)

    def startup_set(self, short_seconds, long_minutes):
        """{format: (short file, long file)} for the start-up figure. The
        long AAC files repeat one minute of encoded packets; the long WAV
        repeats one minute of samples; MP3, Ogg Opus, Ogg Vorbis and FLAC are
        encoded whole."""
        unit = self.wav(60)
        short = self.wav(short_seconds)
        long_wav = self._need("tone-%dmin.wav" % long_minutes, lambda p: _repeat_wav(p, unit, long_minutes))

        def adts(seconds, source):
            return self._need("tone-%gs.aac" % seconds, lambda p: _ffmpeg(source, p, "-c:a", "aac", "-f", "adts"))

        def long_adts(path):
            unit_adts = adts(60, unit)
            with open(unit_adts, "rb") as f:
                data = f.read()
            with open(path + ".tmp", "wb") as f:
                for _ in range(long_minutes):
                    f.write(data)
            os.replace(path + ".tmp", path)

        def make_all():
            jobs = {
                "M4A": (lambda: self.encoded("m4a", short_seconds),
                        lambda: self._need("tone-%dmin.m4a" % long_minutes,
                                           lambda p: _ffmpeg(self._need("tone-%dmin.aac" % long_minutes, long_adts),
                                                             p, "-c:a", "copy"))),
                "CAF AAC": (lambda: self._need("tone-%gs-aac.caf" % short_seconds,
                                               lambda p: write_caf_aac(adts(short_seconds, short), p,
                                                                       int(short_seconds * RATE))),
                            lambda: self._need("tone-%dmin-aac.caf" % long_minutes,
                                               lambda p: write_caf_aac(
                                                   self._need("tone-%dmin.aac" % long_minutes, long_adts), p,
                                                   long_minutes * 60 * RATE))),
                "MP3": (lambda: self.encoded("mp3", short_seconds),
                        lambda: self._need("tone-%dmin.mp3" % long_minutes,
                                           lambda p: _ffmpeg(long_wav, p, *ENCODINGS["mp3"][1]))),
                "Ogg Opus": (lambda: self.encoded("opus", short_seconds),
                             lambda: self._need("tone-%dmin.opus" % long_minutes,
                                                lambda p: _ffmpeg(long_wav, p, *ENCODINGS["opus"][1]))),
                "Ogg Vorbis": (lambda: self.encoded("vorbis", short_seconds),
                               lambda: self._need("tone-%dmin.ogg" % long_minutes,
                                                  lambda p: _ffmpeg(long_wav, p, *ENCODINGS["vorbis"][1]))),
                "FLAC": (lambda: self.encoded("flac", short_seconds),
                         lambda: self._need("tone-%dmin.flac" % long_minutes,
                                            lambda p: _ffmpeg(long_wav, p, *ENCODINGS["flac"][1]))),
                "WAV": (lambda: short, lambda: long_wav),
            }
            # The long AAC stream is shared by two jobs: make it first.
            self._need("tone-%dmin.aac" % long_minutes, long_adts)
            with ThreadPoolExecutor(max_workers=4) as pool:
                futures = {(name, which): pool.submit(make) for name, pair in jobs.items()
                           for which, make in enumerate(pair)}
                return {name: (futures[(name, 0)].result(), futures[(name, 1)].result()) for name in jobs}

        return make_all()
