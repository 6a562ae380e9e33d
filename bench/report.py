"""Turns the samples into one table of medians and ratios, and a chart."""

import os
import statistics
import subprocess

OURS = ("wrenby", "Ostrell")

# figure key, title, reference tool, goal ratio for ours (None: no goal)
CPU_FIGURES = (
    ("play-wav", "CPU per minute of playback, 16-bit stereo WAV", "paplay", 1.0),
    ("play-wav-float", "CPU per minute of playback, 32-bit float stereo WAV", "paplay", 1.0),
    ("play-flac", "CPU per minute of playback, FLAC", "paplay", 1.0),
    ("play-vorbis", "CPU per minute of playback, Ogg Vorbis", "paplay", 1.0),
    ("play-opus", "CPU per minute of playback, Ogg Opus", "paplay", 1.0),
    ("play-mp3", "CPU per minute of playback, MP3", "paplay", 1.0),
    ("play-aac", "CPU per minute of playback, AAC in M4A", None, 0.15),  # reference: the one peer
    ("rec-caf", "CPU per minute of recording, linear PCM CAF", "parecord", 1.0),
    ("rec-flac", "CPU per minute of recording, FLAC", "parecord", 1.0),
    ("rec-aac", "CPU per minute of recording, AAC in M4A", "ffmpeg", 0.9),
    ("rec-vorbis", "CPU per minute of recording, Ogg Vorbis", "parecord", 1.0),
    ("rec-mp3", "CPU per minute of recording, MP3", "ffmpeg", 1.0),
)
# figure -> label of its format in the memory rows
RSS_LABELS = {"play-wav": "WAV", "play-wav-float": "float WAV", "play-flac": "FLAC", "play-vorbis": "Ogg Vorbis",
              "play-opus": "Ogg Opus", "play-mp3": "MP3", "play-aac": "M4A", "rec-caf": "CAF", "rec-flac": "FLAC",
              "rec-aac": "AAC", "rec-vorbis": "Ogg Vorbis", "rec-mp3": "MP3"}
# play-out input kind -> its label
PLAY_OUT_LABELS = {"wav": "WAV 16-bit", "wav24": "WAV 24-bit", "wavfloat": "WAV float", "wav6ch": "WAV 6 ch",
                   "flac": "FLAC", "vorbis": "Ogg Vorbis", "opus": "Ogg Opus", "mp3": "MP3", "m4a": "AAC in M4A"}
LENGTH_GOAL_MS = 5.0
STARTUP_GOAL = 1.5  # 60 min ÷ 10 s
STARTUP_PAPLAY_GOAL_MS = 2.0  # 60 min, wrenby − paplay
RSS_GOAL = 2.0  # × paplay's peak on WAV
PLAY_OUT_GOAL_MS = 100.0
CLOSE_MEMORY_GOAL_MB = 15.0


def _ratio_text(goal):
    return "%.1f" % goal if round(goal, 1) == goal else "%.2f" % goal


def _median(values):
    return statistics.median(values) if values else None


def _row(figure, tool, value, ratio="", goal="", met=None, server="", plot=None):
    return {"figure": figure, "tool": tool, "value": value, "ratio": ratio, "goal": goal, "met": met,
            "server": server, "plot": plot}


def _n(samples):
    return " (%d)" % len(samples)


def _cpu_rows(results, figure, title, reference, goal, runs):
    samples = results.get(figure)
    if samples is None:
        return []
    if reference is None:
        reference = next(name for name in samples if name not in OURS)
    ref = _median([s["cpu_per_min"] for s in samples.get(reference, [])])
    rows = []
    for name, runs_of in samples.items():
        cpu = _median([s["cpu_per_min"] for s in runs_of])
        server = _median([s["server_cpu_per_min"] for s in runs_of])
        ours = name in OURS
        if cpu is None:
            rows.append(_row(title, name, "no run succeeded", goal=("≤ %s × %s" % (_ratio_text(goal), reference)) if ours else "",
                             met=False if ours else None))
            continue
        ratio = cpu / ref if ref else None
        text = "%.3f s%s" % (cpu, _n(runs_of) if len(runs_of) != runs else "")
        rows.append(_row(title, name, text, "%.2f × %s" % (ratio, reference) if ratio is not None else "",
                         ("≤ %s × %s" % (_ratio_text(goal), reference)) if ours else "",
                         (ratio is not None and ratio <= goal) if ours else None,
                         "%.2f s" % server if server is not None else "",
                         ("%s\\n%s" % (name, title.split(", ", 1)[1]), ratio, goal) if ours and ratio else None))
    return rows


def _rss_rows(results):
    labelled = []
    for figure, label in RSS_LABELS.items():
        for name, runs_of in results.get(figure, {}).items():
            rss = _median([s["rss_kb"] for s in runs_of])
            labelled.append(("%s, %s" % (name, label), name, rss))
    # Every ratio is to paplay playing WAV.
    ref = _median([s["rss_kb"] for s in results.get("play-wav", {}).get("paplay", [])])
    goal = "≤ %g × paplay, WAV" % RSS_GOAL
    rows = []
    for label, name, rss in labelled:
        ours = name in OURS
        if rss is None:
            rows.append(_row("Peak resident memory", label, "no run succeeded", goal=goal if ours else "",
                             met=False if ours else None))
            continue
        ratio = rss / ref if ref else None
        rows.append(_row("Peak resident memory", label, "%.1f MB" % (rss / 1024),
                         "%.2f × paplay, WAV" % ratio if ratio else "", goal if ours else "",
                         (ratio <= RSS_GOAL) if ours and ratio else None,
                         plot=("%s\\npeak RSS" % label, ratio, RSS_GOAL) if ours and ratio else None))
    return rows


def _play_out_rows(results):
    samples = results.get("play-out")
    if samples is None:
        return []
    title = "Last sound heard to exit"
    goal = "≤ %.0f ms" % PLAY_OUT_GOAL_MS
    rows = []
    for kind, label in PLAY_OUT_LABELS.items():
        tools = [key.rsplit(" ", 1)[0] for key in samples if key.rsplit(" ", 1)[1] == kind]
        peer = next((name for name in tools if name not in OURS), None)
        ref = _median([s["exit_after_last_sound"] for s in samples.get("%s %s" % (peer, kind), [])])
        for name in tools:
            runs_of = samples["%s %s" % (name, kind)]
            ours = name in OURS
            t = _median([s["exit_after_last_sound"] for s in runs_of])
            if t is None:
                rows.append(_row(title, "%s, %s" % (name, label), "no run succeeded", goal=goal if ours else "",
                                 met=False if ours else None))
                continue
            # Differences, as for the first sound: the capture clock's
            # estimate errs alike for every launch, and the peer's time may
            # be near zero or below it.
            diff = "%+.0f ms vs %s" % ((t - ref) * 1000, peer) if ours and ref is not None else ""
            heard = _median([s["heard"] for s in runs_of])
            rows.append(_row(title, "%s, %s" % (name, label), "%.0f ms (%.3f s heard)" % (t * 1000, heard), diff,
                             goal if ours else "", (t * 1000 <= PLAY_OUT_GOAL_MS) if ours else None,
                             plot=("%s %s\\nplay-out ÷ %.0f ms" % (name, label, PLAY_OUT_GOAL_MS),
                                   t * 1000 / PLAY_OUT_GOAL_MS, 1.0) if ours else None))
    return rows


def _first_sound_rows(results):
    samples = results.get("first-sound")
    if samples is None:
        return []
    ref = _median(samples.get("paplay", []))
    rows = []
    title = "Launch to first sound at the sink, WAV"
    for name, times in samples.items():
        t = _median(times)
        ours = name in OURS
        if t is None:
            rows.append(_row(title, name, "no sound", goal="no later than paplay" if ours else "",
                             met=False if ours else None))
            continue
        ratio = ""
        plot = None
        if ref is not None:
            # A difference, not a ratio: paplay's own time is a few ms, near
            # the estimate's uncertainty, so a ratio to it would mean little.
            ratio = "%+.1f ms vs paplay" % ((t - ref) * 1000)
        rows.append(_row(title, name, "%.1f ms" % (t * 1000), ratio, "no later than paplay" if ours else "",
                         (ref is not None and t <= ref) if ours else None, plot=plot))
    return rows


def _length_rows(results, runs):
    """One row per server, format and tool: the median error over every
    length asked, the median at each length, and the spread. Ostrell meets
    the goal when the median at every length is within it."""
    servers = results.get("length")
    if servers is None:
        return []
    goal = "≤ %g ms" % LENGTH_GOAL_MS
    rows = []
    for server, formats in servers.items():
        title = "Timed recording length error (file length − time asked), %s" % server
        for label, tools in formats.items():
            for name, by_length in tools.items():
                ours = name in OURS
                tool = "%s: %s" % (label, name)
                errors = [e for errs in by_length.values() for e in errs]
                if not errors:
                    rows.append(_row(title, tool, "no run succeeded", goal=goal if ours else "",
                                     met=False if ours else None))
                    continue
                at = []
                worst = 0.0  # the largest median error at one length, in ms; None: a length without a run
                for seconds, errs in by_length.items():
                    median = _median(errs)
                    if median is None:
                        at.append("%s s: none" % seconds)
                        worst = None
                        continue
                    at.append("%s s: %+.1f%s" % (seconds, median * 1000, _n(errs) if len(errs) != runs else ""))
                    if worst is not None:
                        worst = max(worst, abs(median) * 1000)
                spread = "%+.1f … %+.1f ms" % (min(errors) * 1000, max(errors) * 1000) if len(errors) > 1 else ""
                met = None
                plot = None
                if ours:
                    met = worst is not None and worst <= LENGTH_GOAL_MS
                    if worst is not None:
                        plot = ("Ostrell %s\\n%s, error ÷ %g ms" % (label, server.split()[0], LENGTH_GOAL_MS),
                                worst / LENGTH_GOAL_MS, 1.0)
                rows.append(_row(title, tool, "%+.1f ms (%s)" % (_median(errors) * 1000, ", ".join(at)), spread,
                                 goal if ours else "", met, plot=plot))
    return rows


def _startup_rows(results):
    """For each kind, wrenby's 60-minute first sound over its 10-second one,
    then, where paplay played the 60-minute file, wrenby's less paplay's."""
    samples = results.get("startup")
    if samples is None:
        return []
    formats = []
    for key in samples:
        name = key.split(" ", 1)[1].rsplit(" ", 2)[0]
        if name not in formats:
            formats.append(name)
    rows = []
    title = "Start-up on a 60-minute file: ÷ the 10-second file's, − paplay's"
    ratio_goal = "≤ %g" % STARTUP_GOAL
    diff_goal = "≤ %+g ms vs paplay" % STARTUP_PAPLAY_GOAL_MS
    for name in formats:
        short = _median(samples.get("wrenby %s 10 s" % name, []))
        long = _median(samples.get("wrenby %s 60 min" % name, []))
        tool = "wrenby, %s: 60 min ÷ 10 s" % name
        if short is None or long is None:
            rows.append(_row(title, tool, "no sound", goal=ratio_goal, met=False))
        else:
            ratio = long / short
            rows.append(_row(title, tool, "%.1f ms ÷ %.1f ms" % (long * 1000, short * 1000), "%.2f" % ratio,
                             ratio_goal, ratio <= STARTUP_GOAL,
                             plot=("wrenby %s\\n60 min ÷ 10 s" % name, ratio, STARTUP_GOAL)))
        peer_key = "paplay %s 60 min" % name
        if peer_key not in samples:
            continue
        peer = _median(samples[peer_key])
        tool = "wrenby − paplay, %s 60 min" % name
        if long is None or peer is None:
            rows.append(_row(title, tool, "no sound from %s" % ("wrenby" if long is None else "paplay"),
                             goal=diff_goal, met=False))
            continue
        # A difference, as for the first sound on WAV: paplay's time is near
        # the capture clock estimate's uncertainty.
        diff_ms = (long - peer) * 1000
        rows.append(_row(title, tool, "%.1f ms − %.1f ms" % (long * 1000, peer * 1000), "%+.1f ms vs paplay" % diff_ms,
                         diff_goal, diff_ms <= STARTUP_PAPLAY_GOAL_MS))
    return rows


def _m4a_close_rows(results, runs):
    """Ostrell's close of a 60-minute M4A recording against ffmpeg's trailer
    on the same audio, and the peak resident size during the close."""
    samples = results.get("m4a-close")
    if samples is None:
        return []
    title = "Closing a 60-minute M4A recording"
    time_goal = "≤ 1.0 × ffmpeg"
    memory_goal = "< %g MB" % CLOSE_MEMORY_GOAL_MB
    ours = samples.get("Ostrell", [])
    ref = _median([s["close_seconds"] for s in samples.get("ffmpeg", [])])
    t = _median([s["close_seconds"] for s in ours])
    rows = []
    tool = "Ostrell (AudioFileClose, bench/m4a_close)"
    if t is None:
        rows.append(_row(title, tool, "no run succeeded", goal=time_goal, met=False))
    else:
        ratio = t / ref if ref else None
        rows.append(_row(title, tool, "%.1f ms%s" % (t * 1000, _n(ours) if len(ours) != runs else ""),
                         "%.2f × ffmpeg" % ratio if ratio is not None else "", time_goal,
                         ratio is not None and ratio <= 1.0,
                         plot=("Ostrell M4A close\\n÷ ffmpeg", ratio, 1.0) if ratio else None))
    if ref is not None:
        peer = samples["ffmpeg"]
        rows.append(_row(title, "ffmpeg -c copy -f mp4 (its trailer)",
                         "%.1f ms%s" % (ref * 1000, _n(peer) if len(peer) != runs else "")))
    peak = _median([s["close_peak_kb"] for s in ours])
    if peak is not None:
        before = _median([s["rss_before_kb"] for s in ours])
        mb = peak / 1024
        # Where the peak could not be reset before the close, it is the
        # whole program's, writing included.
        whole = "; the program's whole peak" if not all(s["peak_reset"] for s in ours) else ""
        rows.append(_row(title, "Ostrell, peak resident memory during the close",
                         "%.1f MB (%.1f MB before it, +%.1f MB%s)" % (mb, before / 1024, (peak - before) / 1024, whole),
                         "",
                         memory_goal, mb < CLOSE_MEMORY_GOAL_MB,
                         plot=("Ostrell M4A close\\npeak ÷ %g MB" % CLOSE_MEMORY_GOAL_MB, mb / CLOSE_MEMORY_GOAL_MB,
                               1.0)))
    return rows


def rows(results, failures, args):
    out = []
    for figure, title, reference, goal in CPU_FIGURES:
        out += _cpu_rows(results, figure, title, reference, goal, args.runs)
    out += _first_sound_rows(results)
    out += _play_out_rows(results)
    out += _rss_rows(results)
    out += _length_rows(results, args.runs)
    out += _startup_rows(results)
    out += _m4a_close_rows(results, args.runs)
    for (figure, tool), text in failures.items():
        out.append({"failure": "%s / %s: %s" % (figure, tool, text)})
    return out


def markdown(rows, args, elapsed):
    lines = ["Medians of %d runs%s; CPU is user + system time of the whole process, per minute of sound "
             "(%g s files played, %g s recorded; %g s files played out); \"server\" is the sound server's CPU over "
             "the same runs. Took %.0f s." % (args.runs, " (--quick)" if args.quick else "", args.play_seconds,
                                              args.record_seconds, args.play_out_seconds, elapsed), "",
             "| figure | tool | median | ratio | goal | met | server |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    last = None
    notes = []
    for row in rows:
        if "failure" in row:
            notes.append(row["failure"])
            continue
        figure = row["figure"] if row["figure"] != last else ""
        last = row["figure"]
        met = {True: "yes", False: "**no**", None: ""}[row["met"]]
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (figure, row["tool"], row["value"], row["ratio"],
                                                                row["goal"], met, row["server"]))
    if notes:
        lines += ["", "Failed runs (first failure of each tool in each figure):"]
        lines += ["- " + n.replace("\n", " ") for n in notes]
    return "\n".join(lines)


def plot(rows, out_dir):
    data = os.path.join(out_dir, "ratios.dat")
    png = os.path.join(out_dir, "ratios.png")
    points = [row["plot"] for row in rows if row.get("plot")]
    if not points:
        raise RuntimeError("nothing to plot: none of our tools has a measured ratio")
    # A ratio of 0 (an exact recording length) cannot sit on a log scale.
    points = [(label, max(ratio, 0.05), goal) for label, ratio, goal in points]
    with open(data, "w") as f:
        for label, ratio, goal in points:
            f.write('"%s" %.4f %.4f\n' % (label, ratio, goal))
    script = """
set terminal pngcairo size %d,560 font ",9"
set output '%s'
set title "Ours ÷ the reference (bars) and the goal (triangles): a bar below its triangle meets the goal"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set logscale y
set yrange [0.05:*]
set ytics (0.05, 0.1, 0.2, 0.5, 1, 1.5, 2, 5, 10, 20, 50, 100)
set grid ytics
set xtics rotate by -35 left
set ylabel "ratio"
set key outside top center horizontal
plot '%s' using 2:xtic(1) title "measured" lc rgb "#3b7dd8", \\
     '' using 0:3 with points pt 9 ps 2.5 lc rgb "#d83b3b" title "goal"
""" % (max(900, 90 * len(points)), png, data)
    terminal = subprocess.run(["gnuplot", "-e", "set terminal"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True).stdout
    if "pngcairo" not in terminal:
        script = script.replace("pngcairo", "png")
    result = subprocess.run(["gnuplot"], input=script, text=True, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("gnuplot failed: " + result.stderr.strip())
    return png
