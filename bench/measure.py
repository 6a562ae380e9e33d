"""Whole-process measurements: CPU time, peak resident memory, wall time,
the moments a launched player's first and last sound reach the sink, and
the length of a recorded file."""

import array
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time


class Run:
    """One finished process: what it cost and how it ended."""

    def __init__(self, argv, status, cpu, rss_kb, wall, stderr):
        self.argv = argv
        self.status = status  # exit status, or -N for signal N
        self.cpu = cpu  # user + system seconds
        self.rss_kb = rss_kb  # peak resident set size
        self.wall = wall
        self.stderr = stderr

    def describe_failure(self):
        tail = self.stderr.strip().splitlines()[-3:]
        return "%s: status %d%s" % (" ".join(self.argv), self.status, (": " + " | ".join(tail)) if tail else "")


SPAWN = None  # path of the compiled spawn helper; set by compile_spawn


def compile_spawn(work_dir):
    """Builds the small measuring parent (spawn.c) into work_dir."""
    global SPAWN
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.c")
    target = os.path.join(work_dir, "spawn")
    result = subprocess.run(["cc", "-O2", "-o", target, source], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError("could not build the spawn helper: " + result.stderr.strip())
    SPAWN = target


def run_process(argv, env, stop_after=None, stop_signal=signal.SIGINT, timeout=120.0):
    """Runs argv to its end under the spawn helper and returns a Run with
    the program's own resource usage. stop_after sends stop_signal that many
    seconds after launch; after timeout it is ended."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as usage:
        start = time.monotonic()
        helper = subprocess.Popen([SPAWN, usage.name] + list(argv), env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=err)
        timers = []
        if stop_after is not None:
            timers.append(threading.Timer(stop_after, _signal, (helper.pid, stop_signal)))
        timers.append(threading.Timer(timeout, _signal, (helper.pid, signal.SIGTERM)))
        timers.append(threading.Timer(timeout + 5, _signal, (helper.pid, signal.SIGKILL)))
        for timer in timers:
            timer.start()
        try:
            helper.wait()
            wall = time.monotonic() - start
        finally:
            # Interrupted (the bench is stopped), the timers must not fire
            # later at a pid that may be another's by then; the program dies
            # with the helper.
            for timer in timers:
                timer.cancel()
            if helper.poll() is None:
                helper.kill()
                helper.wait()
        err.seek(0)
        stderr = err.read().decode("utf-8", "replace")
        fields = usage.read().split()
    if helper.returncode != 0 or len(fields) != 4:
        return Run(argv, -999, 0.0, 0, wall, stderr or "the spawn helper failed")
    status, user_us, system_us, rss_kb = (int(x) for x in fields)
    if wall >= timeout:
        stderr += "\ndid not end within %.0f s" % timeout
    return Run(argv, status, (user_us + system_us) / 1e6, rss_kb, wall, stderr)


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def recorded_length(path):
    """Seconds of sound in a recorded file, or None if it cannot be read.
    ffprobe's format duration is right for WAV, AIFF, FLAC and M4A (M4A in
    whole milliseconds), but it ignores a CAF packet table, which says how
    many of the decoded frames are sound, and it counts Ogg Opus's pre-skip,
    which is not, and it counts an MP3 file's encoder delay and padding,
    which its LAME tag states: those three are read from the file."""
    ext = os.path.splitext(path)[1].lower()
    try:
        if ext == ".caf":
            return _caf_length(path)
        if ext == ".opus":
            return _ogg_opus_length(path)
        if ext == ".mp3":
            return _lame_tag_length(path)
    except (OSError, ValueError, struct.error):
        return None
    return ffprobe_duration(path)


def ffprobe_duration(path):
    """ffprobe's format duration; a file it reads without finding any
    (a WAV or FLAC file of no frames) lasts 0 s."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if out.returncode == 0 and out.stdout.strip() == "N/A":
        return 0.0
    try:
        return float(out.stdout.strip())
    except ValueError:
        return None


def _caf_length(path):
    """The packet table's valid frames if there is one, else the data
    chunk's whole packets, over the rate in the description chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"caff":
        raise ValueError("not a CAF file")
    rate = frames = None
    pos = 8
    while pos + 12 <= len(data):
        tag = data[pos:pos + 4]
        size = struct.unpack(">q", data[pos + 4:pos + 12])[0]
        body = data[pos + 12:] if size < 0 else data[pos + 12:pos + 12 + size]  # -1: data runs to the end
        if tag == b"desc":
            rate, _, _, bytes_per_packet, frames_per_packet = struct.unpack(">d4sIII", body[:24])
        elif tag == b"pakt":
            frames = struct.unpack(">qqii", body[:24])[1]
        elif tag == b"data" and frames is None and rate is not None and bytes_per_packet:
            frames = (len(body) - 4) // bytes_per_packet * frames_per_packet  # after the 4-byte edit count
        if size < 0:
            break
        pos += 12 + size
    if rate is None or frames is None:
        raise ValueError("no description, packet table or constant-size data")
    return frames / rate


def _lame_tag_length(path):
    """The Xing frame's frames less the LAME tag's encoder delay and padding,
    over the rate of the first frame header; ffprobe's duration without a
    LAME tag."""
    with open(path, "rb") as f:
        data = f.read(4096)
    start = 0
    if data[:3] == b"ID3":
        start = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
        with open(path, "rb") as f:
            f.seek(start)
            data = f.read(4096)
        start = 0
    header = struct.unpack(">I", data[start:start + 4])[0]
    if header >> 21 != 0x7FF:
        raise ValueError("no MP3 frame header")
    version = (header >> 19) & 3  # 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    rate = (44100, 48000, 32000)[(header >> 10) & 3] >> {3: 0, 2: 1, 0: 2}[version]
    tag = max(data.find(b"Xing", start, start + 64), data.find(b"Info", start, start + 64))
    if tag < 0 or not data[tag + 7] & 1 or data[tag + 120:tag + 124] not in (b"LAME", b"Lavf", b"Lavc"):
        return ffprobe_duration(path)
    frames = struct.unpack(">I", data[tag + 8:tag + 12])[0]
    pads = int.from_bytes(data[tag + 141:tag + 144], "big")
    return (frames * (1152 if version == 3 else 576) - (pads >> 12) - (pads & 0xFFF)) / rate


def _ogg_opus_length(path):
    """The last page's granule position less the pre-skip of the OpusHead
    packet, at Opus's 48 kHz."""
    with open(path, "rb") as f:
        data = f.read()
    pre_skip = granule = None
    pos = 0
    while pos + 27 <= len(data):
        if data[pos:pos + 4] != b"OggS":
            raise ValueError("lost Ogg page sync")
        position = struct.unpack("<q", data[pos + 6:pos + 14])[0]
        segments = data[pos + 26]
        body = pos + 27 + segments
        if pre_skip is None:
            if data[body:body + 8] != b"OpusHead":
                raise ValueError("not Ogg Opus")
            pre_skip = struct.unpack("<H", data[body + 10:body + 12])[0]
        if position != -1:  # -1: no packet ends on this page
            granule = position
        pos = body + sum(data[pos + 27:body])
    if granule is None:
        raise ValueError("no granule position")
    return (granule - pre_skip) / 48000


_TRACE_LINE = re.compile(r"^\d+\s+(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?: .*)? <(\d+\.\d+)>$")


def ffmpeg_trailer_seconds(argv, out_path, work_dir, timeout=300):
    """Runs an ffmpeg that writes an MP4 file to out_path under strace and
    returns (trailer seconds, wall seconds). The muxer writes its output
    in order until the trailer, whose first step is a seek back into what
    it wrote (to the media data's size field); the trailer is taken from
    that seek to the return of the output's close."""
    trace = os.path.join(work_dir, "ffmpeg.trace")
    if os.path.exists(out_path):
        os.remove(out_path)
    start = time.monotonic()
    out = subprocess.run(["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-T", "-e",
                          "trace=openat,lseek,write,close", "-o", trace] + list(argv),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         timeout=timeout)
    wall = time.monotonic() - start
    try:
        with open(trace, errors="replace") as f:
            lines = f.read().splitlines()
    finally:
        if os.path.exists(trace):
            os.remove(trace)
    if out.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), out.returncode, out.stderr.strip()[-300:]))
    fd = seek_back = None
    position = written_to = 0
    for line in lines:
        m = _TRACE_LINE.match(line)
        if not m:
            continue
        at, call, args, result, took = float(m[1]), m[2], m[3], int(m[4]), float(m[5])
        if fd is None:
            if call == "openat" and ('"%s"' % out_path) in args and result >= 0:
                fd = result
            continue
        if not (args == str(fd) or args.startswith("%d," % fd)):
            continue
        if call == "write" and result > 0:
            position += result
            written_to = max(written_to, position)
        elif call == "lseek" and result >= 0:
            if seek_back is None and result < written_to:
                seek_back = at
            position = result
        elif call == "close":
            if seek_back is None:
                raise RuntimeError("ffmpeg closed %s without seeking back: no trailer seen" % out_path)
            return at + took - seek_back, wall
    raise RuntimeError("no open, seek back and close of %s in ffmpeg's trace" % out_path)


def process_cpu_seconds(pid):
    """User + system time of a running process, from /proc (clock ticks)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class SinkMonitor:
    """Captures the sink's monitor with one parecord for a whole sequence
    of launches and finds each burst of sound in it.

    The capture is raw 16-bit stereo from the monitor, read as it arrives.
    Frame n of the capture was mixed by the sink at about origin(n) + n / rate.
    The sink's clock runs a little fast or slow against ours (it counts time
    in whole microseconds per mixed block, a few hundred ppm with small
    blocks), so origin drifts slowly; over a short stretch it is a straight
    line. A frame cannot arrive before it was mixed, so for each quarter
    second of capture the least (arrival time - frames so far / rate) lies
    on or just above that line; the line is fitted through those minima
    within a few seconds of each onset. It overstates the mixing time by the
    capture's smallest delivery delay (about a millisecond with the small
    fragments asked for), alike for every launch."""

    RATE = 44100
    THRESHOLD = 300  # of 32767: well above silence, well below the test tone
    WINDOW = RATE // 4  # frames over which the least arrival lead is kept
    FIT_SPAN = 3 * RATE  # frames either side of an onset that the fit uses

    def __init__(self, env, latency_msec=2):
        self.env = env
        self.latency_msec = latency_msec
        self.lock = threading.Condition()
        self.frames = 0
        self.minima = {}  # quarter second of capture -> (least arrival - frames / rate, frames)
        self.last_loud = None  # frame index of the latest loud frame
        self.onsets = []  # frame index where each burst after silence starts
        self.failure = None
        self.process = None
        self.reader = None

    def start(self):
        argv = ["parecord", "--raw", "--format=s16le", "--rate=%d" % self.RATE, "--channels=2",
                "--latency-msec=%d" % self.latency_msec, "--device=@DEFAULT_MONITOR@"]
        self.process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # Wait for the capture to deliver before anything is launched.
        if not self.wait_for(lambda: self.frames >= self.RATE // 5, 10.0):
            self.stop()
            raise RuntimeError("the sink monitor capture delivered nothing")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.reader:
            self.reader.join(5)

    def _read(self):
        fd = self.process.stdout.fileno()
        pending = b""
        while True:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            arrival = time.monotonic()
            data = pending + data
            usable = len(data) - len(data) % 4
            pending = data[usable:]
            samples = array.array("h")
            samples.frombytes(data[:usable])
            if sys.byteorder != "little":
                samples.byteswap()
            self._take(samples, arrival)
        with self.lock:
            if self.failure is None:
                self.failure = "the sink monitor capture ended"
            self.lock.notify_all()

    def _take(self, samples, arrival):
        count = len(samples) // 2
        loud_first = loud_last = None
        if samples and (max(samples) > self.THRESHOLD or min(samples) < -self.THRESHOLD):
            for i, s in enumerate(samples):
                if s > self.THRESHOLD or s < -self.THRESHOLD:
                    loud_first = i // 2
                    break
            for i in range(len(samples) - 1, -1, -1):
                s = samples[i]
                if s > self.THRESHOLD or s < -self.THRESHOLD:
                    loud_last = i // 2
                    break
        with self.lock:
            base = self.frames
            if loud_first is not None:
                gap = self.RATE // 10  # a burst is sound after 100 ms of silence
                if self.last_loud is None or base + loud_first - self.last_loud > gap:
                    self.onsets.append(base + loud_first)
                self.last_loud = base + loud_last
            self.frames = base + count
            lead = arrival - self.frames / self.RATE
            window = self.frames // self.WINDOW
            if window not in self.minima or lead < self.minima[window][0]:
                self.minima[window] = (lead, self.frames)
            self.lock.notify_all()

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                if self.failure:
                    return False
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def wait_silence(self, seconds, timeout=10.0):
        need = int(seconds * self.RATE)
        return self.wait_for(lambda: self.last_loud is None or self.frames - self.last_loud >= need, timeout)

    def launch_to_first_sound(self, argv, env, sound_for=0.25, timeout=30.0):
        """Launches argv after a stretch of silence, waits for its first
        burst, lets it play sound_for seconds, ends it. Returns the onset
        frame and the launch time, or raises with what went wrong."""
        if not self.wait_silence(0.3):
            raise RuntimeError("the sink did not fall silent before a launch")
        with self.lock:
            seen = len(self.onsets)
        with tempfile.TemporaryFile() as err:
            launched = time.monotonic()
            child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            self.wait_for(lambda: len(self.onsets) > seen or child.poll() is not None, timeout)
            with self.lock:
                onset = self.onsets[seen] if len(self.onsets) > seen else None
            if onset is None and child.poll() is not None:
                # It ended; its sound may still be on its way through the capture.
                self.wait_for(lambda: len(self.onsets) > seen, 1.0)
                with self.lock:
                    onset = self.onsets[seen] if len(self.onsets) > seen else None
            if onset is not None:
                self.wait_for(lambda: self.frames >= onset + int(sound_for * self.RATE), sound_for + 5)
            still_running = child.poll() is None
            if still_running:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(3)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace")
        if onset is None:
            why = "no sound within %.0f s" % timeout if still_running else "no sound"
            tail = " | ".join(stderr.strip().splitlines()[-3:])
            raise RuntimeError("%s: %s (status %s)%s" % (" ".join(argv), why, child.returncode,
                                                         ": " + tail if tail else ""))
        return onset, launched

    def launch_to_end(self, argv, env, timeout=60.0):
        """Launches argv after a stretch of silence and lets it play to its
        end. Returns its first and last loud frame and the moment it exited
        (time.monotonic), or raises with what went wrong."""
        if not self.wait_silence(0.3):
            raise RuntimeError("the sink did not fall silent before a launch")
        with self.lock:
            seen = len(self.onsets)
        with tempfile.TemporaryFile() as err:
            launched = time.monotonic()
            child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            timers = [threading.Timer(timeout, _signal, (child.pid, signal.SIGTERM)),
                      threading.Timer(timeout + 5, _signal, (child.pid, signal.SIGKILL))]
            for timer in timers:
                timer.start()
            # A blocking wait returns at the exit; Popen.wait with a timeout
            # would poll, in steps of up to 50 ms.
            child.wait()
            exited = time.monotonic()
            for timer in timers:
                timer.cancel()
            # Once the player is gone its stream is too; what it left in the
            # server reaches the capture within the sink's latency.
            silent = self.wait_silence(0.3)
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace")
        with self.lock:
            onset = self.onsets[seen] if len(self.onsets) > seen else None
            last = self.last_loud
            bursts = len(self.onsets) - seen
        tail = " | ".join(stderr.strip().splitlines()[-3:])
        why = None
        if exited - launched >= timeout:
            why = "did not end within %.0f s" % timeout
        elif child.returncode != 0:
            why = "status %d" % child.returncode
        elif onset is None:
            why = "no sound"
        elif not silent:
            why = "the sink did not fall silent after the exit"
        elif bursts > 1:
            why = "the sound broke off %d times" % (bursts - 1)
        if why:
            raise RuntimeError("%s: %s%s" % (" ".join(argv), why, ": " + tail if tail else ""))
        return onset, last, exited

    def mixed_at(self, frame):
        """When the sink mixed capture frame `frame` (time.monotonic), from a
        line fitted through the quarter-second minima around it."""
        with self.lock:
            points = [(frames, lead) for lead, frames in self.minima.values()
                      if abs(frames - frame) <= self.FIT_SPAN]
        if not points:
            raise RuntimeError("no capture data around a burst of sound")
        return _lower_line_at(points, frame) + frame / self.RATE

    def seconds_after(self, onset, launched):
        """Launch to first sound: the onset's mixing time less the launch time."""
        return self.mixed_at(onset) - launched


def _lower_line_at(points, x):
    """Value at x of a least-squares line through points, refitted without
    the points that lie well above it (reads that were late throughout
    their window)."""
    for _ in range(3):
        n = len(points)
        mx = sum(p[0] for p in points) / n
        my = sum(p[1] for p in points) / n
        sxx = sum((p[0] - mx) ** 2 for p in points)
        slope = sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if n > 1 and sxx > 0 else 0.0
        line = [my + slope * (p[0] - mx) for p in points]
        kept = [p for p, y in zip(points, line) if p[1] - y <= 0.0005]
        if len(kept) == n or len(kept) < 2:
            break
        points = kept
    return my + slope * (x - mx)
