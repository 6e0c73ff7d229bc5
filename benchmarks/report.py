#!/usr/bin/env python3
"""Reads the benchmark JSON of one run, prints the tables, the ratios
against the targets and the ratios that are only shown, and writes them as
JSON together with a plot (SVG) of total takes per second against threads.

Standard library only. Each figure is the median over the run's repetitions
(or the single measurement when the run had none); the allocation count is
the largest seen in any repetition. Costs of one call are CPU time per call
on one thread; rates are takes per elapsed second over all threads.
"""

import argparse
import json
import math
import statistics
import sys
from pathlib import Path

THREADS = [1, 2, 4, 8]

# Rows of the thread table and lines of the plot, in this order.
SCALING_ROWS = [
    ("plugin_take", "plug-in take (library, refused)"),
    ("stand_in_lock_pair", "bare th_mutex lock/unlock pair"),
    ("std_mutex_ref", "std::mutex take (refused)"),
    ("cas_ref", "CAS take (granted)"),
    ("cas_refused_ref", "CAS take (refused: a load)"),
    ("fetch_sub_ref", "atomic fetch-and-subtract"),
]
# The refused lock-free take is a plain load, two orders of magnitude above
# the rest: it would flatten every other line of the plot.
PLOT_ROWS = ["plugin_take", "stand_in_lock_pair", "std_mutex_ref", "cas_ref", "fetch_sub_ref"]
PLOT_COLOURS = {
    "plugin_take": "#d62728",
    "stand_in_lock_pair": "#ff7f0e",
    "std_mutex_ref": "#1f77b4",
    "cas_ref": "#2ca02c",
    "fetch_sub_ref": "#7f7f7f",
}

TIME_UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Eight threads on one bucket, each counting its takes over windows of time
# and timing sampled single takes: rows of the contention table.
CONTENTION_ROWS = [
    ("contention_plugin", "plug-in take (library)"),
    ("contention_std_mutex", "std::mutex take"),
    ("contention_cas", "CAS take"),
]
CONTENTION_THREADS = 8
CONTENTION_FIELDS = ["takes_per_s", "lowest_share", "lowest_share_per_cpu", "lowest_window_share",
                     "median_window_lowest_share", "p50_ns", "p99_ns", "p999_ns", "max_ns",
                     "clock_pair_ns"]


class Results:
    """Measurements by (benchmark name, threads)."""

    def __init__(self):
        self.runs = {}  # (name, threads) -> list of benchmark records
        self.medians = {}  # (name, threads) -> median aggregate record
        self.context = {}

    def add_file(self, path):
        # A filter that matched nothing in one of the programs leaves no file.
        text = Path(path).read_text() if Path(path).is_file() else ""
        if not text.strip():
            print(f"report: no results in {path}", file=sys.stderr)
            return
        data = json.loads(text)
        if not self.context:
            self.context = data.get("context", {})
        for record in data.get("benchmarks", []):
            key = (record["run_name"].split("/")[0], int(record.get("threads", 1)))
            if record.get("run_type") == "aggregate":
                if record.get("aggregate_name") == "median":
                    self.medians[key] = record
            else:
                self.runs.setdefault(key, []).append(record)

    def has(self, name, threads=1):
        return (name, threads) in self.runs

    def value(self, name, threads, field):
        """Median of a field over the repetitions; None when not measured."""
        key = (name, threads)
        if key in self.medians and field in self.medians[key]:
            return float(self.medians[key][field])
        records = self.runs.get(key)
        if not records or field not in records[0]:
            return None
        return statistics.median(float(r[field]) for r in records)

    def ns_per_op(self, name, threads=1):
        """CPU time per call: a run that the machine preempts does not
        inflate it, as it does the elapsed time."""
        key = (name, threads)
        record = self.medians.get(key) or (self.runs.get(key) or [None])[0]
        value = self.value(name, threads, "cpu_time")
        if record is None or value is None:
            return None
        return value * TIME_UNIT_NS[record.get("time_unit", "ns")]

    def rate(self, name, threads):
        return self.value(name, threads, "items_per_second")

    def extreme(self, name, threads, field, pick):
        """The repetitions' value of a field that `pick` (min or max) chooses."""
        records = self.runs.get((name, threads)) or []
        values = [float(r[field]) for r in records if field in r]
        return pick(values) if values else None


def ratio(numerator, denominator):
    if numerator is None or denominator is None or denominator == 0:
        return None
    return numerator / denominator


def take_beyond_call_floor(results):
    """What the take costs beyond reaching the plug-in, against the bare
    lock pair: (take - call answered at the first check) / pair. Read from the
    benchmark that times the three in rotating batches; the separate rows are
    the fallback when it was not run."""
    if results.has("take_against_lock_pair"):
        take, floor, pair = (results.value("take_against_lock_pair", 1, field)
                             for field in ("take_ns", "call_floor_ns", "pair_ns"))
    else:
        take, floor, pair = (results.ns_per_op(name)
                             for name in ("plugin_take", "plugin_call_floor", "stand_in_lock_pair"))
    return ratio(None if take is None or floor is None else take - floor, pair)


def check_targets(results):
    """The targets, each as a ratio from this run."""
    targets = []

    def add(name, what, value, bound, at_least):
        targets.append(target_record(name, what, value, bound, at_least))

    # The call into a library is a cost that no plug-in can avoid: it is
    # taken off before the take is held against its own lock.
    add("take_beyond_call_floor_vs_lock_pair",
        "(plug-in take - a call answered at the first check) / bare lock-unlock pair, 1 thread",
        take_beyond_call_floor(results),
        1.15, at_least=False)
    # Read from the benchmark that runs one thread and two in turns on the
    # same two threads; the separate rows are the fallback.
    in_turns = results.value("two_buckets_in_turns", 2, "plugin_two_per_one")
    add("two_buckets_vs_one",
        "takes/s, 2 threads on 2 buckets / 1 thread on 1 bucket",
        in_turns if in_turns is not None else
        ratio(results.rate("plugin_two_buckets", 2), results.rate("plugin_two_buckets", 1)),
        1.8, at_least=True)
    add("two_buckets_lowest_vs_control",
        "2 buckets on 2 threads / 1 thread, lowest repetition: plug-in / control",
        ratio(results.extreme("two_buckets_in_turns", 2, "plugin_two_per_one", min),
              results.extreme("two_buckets_in_turns", 2, "control_two_per_one", min)),
        0.95, at_least=True)

    # The same against a replica of the take compiled into the benchmark:
    # what the plug-in loses beyond it would be its own (its library, its
    # layout), not the placement's.
    add("two_buckets_lowest_vs_replica",
        "2 buckets on 2 threads / 1 thread, lowest repetition: plug-in / replica of the take",
        ratio(results.extreme("two_buckets_in_turns", 2, "plugin_two_per_one", min),
              results.extreme("two_buckets_in_turns", 2, "replica_two_per_one", min)),
        0.95, at_least=True)

    measured = [key for key in results.runs
                if key[0].startswith("plugin_") and "allocations" in results.runs[key][0]]
    allocations = max((results.extreme(n, t, "allocations", max) for n, t in measured), default=None)
    targets.append({
        "name": "take_allocations",
        "what": "heap allocations inside the timed loops of every plug-in benchmark, all threads",
        "value": allocations,
        "target": "== 0",
        "met": None if allocations is None else allocations == 0,
    })
    targets.extend(ipc_targets(results))
    targets.extend(replay_targets(results))
    return targets


# tbctl replay's benchmarks (bench_replay): ns per take of the trace.
REPLAY_ROWS = [
    ("read_and_split", "only reading the lines and splitting each into its three numbers"),
    ("replay_phase_given", "tbctl replay, the phase given: read and replayed at once"),
    ("replay_phase_given_per_second", "the same with a row a second (--per-second)"),
    ("replay_phase_searched", "tbctl replay as by default: read, kept, 30 phases replayed, then the replay"),
    ("replay_of_kept_takes", "one replay of the takes kept (each phase tried, each setting searched)"),
]


def replay_ns_per_take(results, name):
    rate = results.value(name, 1, "items_per_second")
    return None if not rate else 1e9 / rate


def replay_records(results, name):
    return results.runs.get((name, 1), [])


def replay_targets(results):
    targets = []
    if results.has("read_and_split") and results.has("replay_phase_given"):
        targets.append(target_record(
            "replay_vs_read_and_split", "tbctl replay (phase given) / only reading and splitting the lines, per take",
            ratio(replay_ns_per_take(results, "replay_phase_given"), replay_ns_per_take(results, "read_and_split")),
            2.0, at_least=False))
    suggest = replay_records(results, "suggest_10m")
    if suggest:
        seconds = float(suggest[0]["real_time"]) * TIME_UNIT_NS[suggest[0].get("time_unit", "ns")] / 1e9
        targets.append(target_record("suggest_10m_seconds", "tbctl replay --suggest, 10 million takes, seconds",
                                     seconds, 60, at_least=False))
    peaks = {}
    for record in replay_records(results, "replay_peak_memory"):
        takes, searched = record["run_name"].split("/")[1:3]
        peaks.setdefault(searched, {})[takes] = float(record["peak_rss_mib"])
    for searched, by_takes in sorted(peaks.items()):
        if len(by_takes) == 2:
            low, high = min(by_takes.values()), max(by_takes.values())
            targets.append(target_record(
                "replay_peak_memory_" + searched.replace(":", "_"),
                f"tbctl replay peak memory, 100 / 10 million takes, larger / smaller ({searched})",
                ratio(high, low), 1.10, at_least=False))
    return targets


def print_replay(results):
    if not any(results.has(name) for name, _ in REPLAY_ROWS):
        return
    print()
    print("tbctl replay, ns per take of a 2-million-take trace in the page cache")
    for name, what in REPLAY_ROWS:
        value = replay_ns_per_take(results, name)
        if value is not None:
            print(f"  {what:<88} {value:7.1f}")
    for record in replay_records(results, "replay_peak_memory"):
        takes, searched = (part.split(":")[1] for part in record["run_name"].split("/")[1:3])
        how = "the phase searched" if searched == "1" else "the phase given, a row a second"
        print(f"  peak memory of tbctl replay, {int(takes) // 1000000} million takes, {how:<45} "
              f"{float(record['peak_rss_mib']):7.1f} MiB")


# Why a ratio is shown but not judged: it measures what the plug-in does not
# control.
WHY_CALL = "the call into the plug-in's library included, which no plug-in can avoid"
WHY_STAND_IN_LOCK = ("eight threads on one bucket: these measure the mutex stand-in,"
                     " which needs no further tuning")
WHY_LOG_RECORD = "bound by the one log record per request that the module must write"


def figure_record(name, what, value, why):
    return {"name": name, "what": what, "value": value, "why": why}


def collect_figures(results):
    """The ratios that are printed beside the targets, not judged."""
    paired = results.value("take_against_lock_pair", 1, "take_per_pair")
    figures = [
        figure_record("take_vs_lock_pair",
                      "plug-in take / bare lock-unlock pair of a stand-in mutex, per call, 1 thread",
                      paired if paired is not None else
                      ratio(results.ns_per_op("plugin_take"), results.ns_per_op("stand_in_lock_pair")),
                      WHY_CALL),
        figure_record("plugin_vs_std_mutex_8_threads",
                      "takes/s on one bucket, 8 threads: plug-in / std::mutex take",
                      ratio(results.rate("plugin_take", 8), results.rate("std_mutex_ref", 8)),
                      WHY_STAND_IN_LOCK),
        figure_record("plugin_vs_cas_8_threads",
                      "takes/s on one bucket, 8 threads: plug-in / lock-free CAS take",
                      ratio(results.rate("plugin_take", 8), results.rate("cas_ref", 8)),
                      WHY_STAND_IN_LOCK),
        # The lowest share any thread had of the takes, against its share of
        # the processor time, in any repetition: what the system's scheduler
        # took from a thread is not the lock's doing.
        figure_record("plugin_lowest_share_8_threads",
                      "lowest share of the takes of any thread, for its processor time, 8 threads:"
                      " plug-in / fair",
                      results.extreme("contention_plugin", CONTENTION_THREADS, "lowest_share_per_cpu", min),
                      WHY_STAND_IN_LOCK),
        figure_record("plugin_vs_std_mutex_p999_8_threads",
                      "99.9th percentile of a single take, 8 threads on one bucket: plug-in / std::mutex",
                      ratio(results.value("contention_plugin", CONTENTION_THREADS, "p999_ns"),
                            results.value("contention_std_mutex", CONTENTION_THREADS, "p999_ns")),
                      WHY_STAND_IN_LOCK),
    ]
    figures.extend(ipc_figures(results))
    return figures


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def print_tables(results, targets, figures):
    context = results.context
    print()
    print(f"Machine: {context.get('num_cpus', '?')} CPUs ({context.get('usable_cpus', '?')} usable) "
          f"at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load average {', '.join(fmt(v) for v in context.get('load_avg', [])) or '?'}; "
          f"medians of {repetitions(results)} repetition(s)")

    print()
    print("Single thread, ns of CPU time per call")
    single = [
        ("plugin_take", "plug-in _get_token_bucket(0, 1) through the library"),
        ("plugin_query", "plug-in _get_curr_token_num(0) through the library"),
        ("plugin_call_floor", "plug-in _get_token_bucket(2, 1): answered at the first check"),
        ("stand_in_lock_pair", "bare th_mutex_lock/th_mutex_unlock pair"),
        ("std_mutex_ref", "take under std::mutex"),
        ("cas_ref", "lock-free CAS take (granted)"),
        ("cas_refused_ref", "lock-free CAS take (refused)"),
        ("fetch_sub_ref", "atomic fetch-and-subtract"),
    ]
    for name, label in single:
        if results.has(name):
            print(f"  {label:<55} {fmt(results.ns_per_op(name)):>8}")

    print()
    print("One bucket, total million takes per second")
    print(f"  {'':<40}" + "".join(f"{t:>9} thr" for t in THREADS))
    for name, label in SCALING_ROWS:
        if any(results.has(name, t) for t in THREADS):
            cells = "".join(f"{fmt(scaled(results.rate(name, t))):>13}" for t in THREADS)
            print(f"  {label:<40}{cells}")

    if results.has("take_against_lock_pair"):
        take = results.value("take_against_lock_pair", 1, "take_ns")
        pair = results.value("take_against_lock_pair", 1, "pair_ns")
        floor = results.value("take_against_lock_pair", 1, "call_floor_ns")
        print()
        print("Take against the bare pair, alternating batches, ns per call")
        print(f"  take {fmt(take)}   pair {fmt(pair)}   call answered at the first check {fmt(floor)}"
              f"   take - pair - that call {fmt(take - pair - floor)}")

    if results.has("plugin_two_buckets", 1) or results.has("two_buckets_in_turns", 2):
        print()
        print("Two buckets, total million takes per second")
    if results.has("plugin_two_buckets", 1):
        print(f"  1 thread on bucket 0: {fmt(scaled(results.rate('plugin_two_buckets', 1)))}"
              f"   2 threads, one per bucket: {fmt(scaled(results.rate('plugin_two_buckets', 2)))}")
        control = ratio(results.rate("private_lock_pairs", 2), results.rate("private_lock_pairs", 1))
        print(f"  control, each thread on a mutex of its own: 2 threads / 1 thread = {fmt(control, 3)}")
    if results.has("two_buckets_in_turns", 2):
        kinds = [("plugin_two_per_one", "plug-in"), ("control_two_per_one", "control"),
                 ("no_data_call_two_per_one", "a call that touches no data"),
                 ("replica_two_per_one", "a replica of the take")]
        medians = "   ".join(f"{label} {fmt(results.value('two_buckets_in_turns', 2, field), 3)}"
                               for field, label in kinds)
        lowest = "   ".join(f"{label} {fmt(results.extreme('two_buckets_in_turns', 2, field, min), 3)}"
                              for field, label in kinds)
        print("  in turns on the same two threads, 2 threads / 1 thread:")
        print(f"    medians: {medians}")
        print(f"    lowest repetition: {lowest}")

    if any(results.has(name, CONTENTION_THREADS) for name, _ in CONTENTION_ROWS):
        print_contention(results)

    if results.has("refill_tick"):
        print()
        print("Refill tick (both buckets and the arming of the next tick), ns")
        print(f"  median {fmt(results.value('refill_tick', 1, 'tick_p50_ns'), 0)}"
              f"   99th percentile {fmt(results.value('refill_tick', 1, 'tick_p99_ns'), 0)}"
              f"   (reading the clock twice: {fmt(results.value('refill_tick', 1, 'clock_pair_p50_ns'), 0)})")

    print_ipc(results)
    print_replay(results)

    print()
    print("Targets")
    for target in targets:
        verdict = {True: "met", False: "MISSED", None: "not measured"}[target["met"]]
        value = target["value"]
        shown = "-" if value is None else (f"{value:.0f}" if target["name"] == "take_allocations"
                                           else f"{value:.3f}")
        print(f"  {target['what']:<88} {shown:>7}  {target['target']:<7} {verdict}")

    print()
    print("Figures, shown and not judged")
    reasons = list(dict.fromkeys(figure["why"] for figure in figures))
    for why in reasons:
        print(f"  {why}:")
        for figure in (f for f in figures if f["why"] == why):
            print(f"    {figure['what']:<90} {fmt(figure['value'], 3):>7}")


def print_contention(results):
    print()
    print(f"{CONTENTION_THREADS} threads on one bucket: shares of the takes against the fair share"
          " (1 = fair), and single takes sampled one in 8")
    header = ["M takes/s", "lowest", "per cpu", "lowest 20ms", "p50 ns", "p99 ns", "p99.9 ns", "max ns"]
    print(f"  {'':<26}" + "".join(f"{h:>12}" for h in header))
    for name, label in CONTENTION_ROWS:
        if not results.has(name, CONTENTION_THREADS):
            continue
        value = lambda field: results.value(name, CONTENTION_THREADS, field)
        cells = [fmt(scaled(value("takes_per_s"))), fmt(value("lowest_share")),
                 fmt(results.extreme(name, CONTENTION_THREADS, "lowest_share_per_cpu", min)),
                 fmt(results.extreme(name, CONTENTION_THREADS, "lowest_window_share", min)),
                 fmt(value("p50_ns"), 0), fmt(value("p99_ns"), 0), fmt(value("p999_ns"), 0),
                 fmt(results.extreme(name, CONTENTION_THREADS, "max_ns", max), 0)]
        print(f"  {label:<26}" + "".join(f"{c:>12}" for c in cells))
    floor = results.value("contention_plugin", CONTENTION_THREADS, "clock_pair_ns")
    print("  (lowest: the thread with the fewest takes, median of the repetitions; per cpu: the same"
          " share against\n  that thread's share of the processor time, lowest repetition; the lowest"
          " 20 ms window and the max\n  over all repetitions; the rest medians;"
          f" reading the counter twice: {fmt(floor, 1)} ns)")


def scaled(rate):
    return None if rate is None else rate / 1e6


def repetitions(results):
    counts = [len(v) for v in results.runs.values()]
    return max(counts) if counts else 0


def write_svg(results, path):
    width, height = 800, 440
    left, right, top, bottom = 70, 290, 30, 60
    plot_w, plot_h = width - left - right, height - top - bottom
    series = {name: [(t, scaled(results.rate(name, t))) for t in THREADS
                     if results.rate(name, t) is not None] for name in PLOT_ROWS}
    peak = max((v for points in series.values() for _, v in points), default=1.0)
    step = nice_step(peak / 5)
    y_max = step * math.ceil(peak / step)

    def x_of(threads):
        return left + plot_w * math.log2(threads) / math.log2(THREADS[-1])

    def y_of(value):
        return top + plot_h * (1 - value / y_max)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    tick = 0.0
    while tick <= y_max + 1e-9:
        y = y_of(tick)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{tick:g}</text>')
        tick += step
    for threads in THREADS:
        x = x_of(threads)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{top + plot_h + 18}" text-anchor="middle">{threads}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#444"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{height - 18}" text-anchor="middle">'
               'threads taking from one bucket</text>')
    out.append(f'<text transform="translate(18 {top + plot_h / 2}) rotate(-90)" '
               'text-anchor="middle">total million takes per second</text>')
    labels = dict(SCALING_ROWS)
    for index, name in enumerate(PLOT_ROWS):
        points = series[name]
        if not points:
            continue
        colour = PLOT_COLOURS[name]
        path_points = " ".join(f"{x_of(t):.1f},{y_of(v):.1f}" for t, v in points)
        stroke = 3 if name == "plugin_take" else 2
        out.append(f'<polyline points="{path_points}" fill="none" stroke="{colour}" '
                   f'stroke-width="{stroke}"/>')
        for t, v in points:
            out.append(f'<circle cx="{x_of(t):.1f}" cy="{y_of(v):.1f}" r="3.5" fill="{colour}"/>')
        legend_y = top + 14 + index * 20
        legend_x = left + plot_w + 16
        out.append(f'<line x1="{legend_x}" y1="{legend_y - 4}" x2="{legend_x + 22}" y2="{legend_y - 4}" '
                   f'stroke="{colour}" stroke-width="{stroke}"/>')
        out.append(f'<text x="{legend_x + 28}" y="{legend_y}">{escape(labels[name])}</text>')
    out.append("</svg>")
    Path(path).write_text("\n".join(out) + "\n")


def nice_step(raw):
    if raw <= 0:
        return 1.0
    magnitude = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 5, 10):
        if raw <= factor * magnitude:
            return factor * magnitude
    return 10 * magnitude


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# ---- the control channel (bench_ipc): the plug-in's handler on the
# registry's endpoint against an echo server on the same transport, both
# through the control CLI's client code, and the run-status print under
# eight taking threads.

IPC_SERVERS = [
    ("plugin", "plug-in's tk_hdl, command 1"),
    ("registry", "registry, a handler that answers at once"),
    ("echo", "echo server, same endpoint and framing"),
]
IPC_CLIENTS = 16
PRINT_TAKERS = 8
PRINT_KINDS = [
    ("quiet", "no prints"),
    ("plugin", "plug-in's prints"),
    ("reference", "reference prints, no bucket lock"),
]
PRINT_FIELDS = (["take_delay_per_print_ns", "status_output_p50_ns", "status_output_p99_ns",
                 "clock_pair_ns"] +
                [f"{stat}_{kind}" for kind, _ in PRINT_KINDS
                 for stat in ("take_p50_ns", "take_p99_ns", "take_p999_ns", "take_p9999_ns",
                              "takes_per_s")] +
                [f"{stat}_{kind}" for kind in ("plugin", "reference")
                 for stat in ("print_p50_ns", "prints_per_window")])


def target_record(name, what, value, bound, at_least):
    met = None if value is None else (value >= bound if at_least else value <= bound)
    return {"name": name, "what": what, "value": value,
            "target": (">= " if at_least else "<= ") + format(bound, "g"), "met": met}


def ipc_measured(results):
    return any(results.has(f"ipc_round_trip_{s}") or results.has(f"ipc_clients_{s}", IPC_CLIENTS)
               for s, _ in IPC_SERVERS) or results.has("print_under_takes", PRINT_TAKERS)


def ipc_targets(results):
    if not ipc_measured(results):
        return []
    return [
        target_record("ipc_round_trip_vs_echo",
                      "command-1 round trip, median: plug-in / echo server",
                      ratio(results.value("ipc_round_trip_plugin", 1, "round_trip_p50_ns"),
                            results.value("ipc_round_trip_echo", 1, "round_trip_p50_ns")),
                      1.5, at_least=False),
        target_record("print_delay_vs_status_output",
                      f"take delayed by a run-status print, {PRINT_TAKERS} takers / one status_output",
                      ratio(results.value("print_under_takes", PRINT_TAKERS, "take_delay_per_print_ns"),
                            results.value("print_under_takes", PRINT_TAKERS, "status_output_p50_ns")),
                      1.0, at_least=False),
    ]


def ipc_figures(results):
    if not ipc_measured(results):
        return []
    return [
        figure_record("ipc_clients_vs_echo",
                      f"requests/s, {IPC_CLIENTS} clients at once: plug-in / echo server",
                      ratio(results.rate("ipc_clients_plugin", IPC_CLIENTS),
                            results.rate("ipc_clients_echo", IPC_CLIENTS)),
                      WHY_LOG_RECORD),
    ]


def print_ipc(results):
    if any(results.has(f"ipc_round_trip_{s}") or results.has(f"ipc_clients_{s}", IPC_CLIENTS)
           for s, _ in IPC_SERVERS):
        print()
        print("Control channel on the local endpoint, through the control client:"
              f" one request at a time (us), and {IPC_CLIENTS} clients at once")
        print(f"  {'':<44}{'median':>10}{'p99':>10}{'k req/s':>10}")
        for server, label in IPC_SERVERS:
            median_us = results.value(f"ipc_round_trip_{server}", 1, "round_trip_p50_ns")
            p99_us = results.value(f"ipc_round_trip_{server}", 1, "round_trip_p99_ns")
            rate = results.rate(f"ipc_clients_{server}", IPC_CLIENTS)
            cells = [fmt(None if median_us is None else median_us / 1e3, 1),
                     fmt(None if p99_us is None else p99_us / 1e3, 1),
                     fmt(None if rate is None else rate / 1e3, 1)]
            print(f"  {label:<44}" + "".join(f"{c:>10}" for c in cells))

    if results.has("print_under_takes", PRINT_TAKERS):
        value = lambda field: results.value("print_under_takes", PRINT_TAKERS, field)
        print()
        print(f"Run-status print under {PRINT_TAKERS} threads taking from both buckets, in windows of three"
              " kinds; single takes sampled one in 8 (ns)")
        header = ["M takes/s", "p50", "p99", "p99.9", "p99.99", "print us"]
        print(f"  {'':<36}" + "".join(f"{h:>10}" for h in header))
        for kind, label in PRINT_KINDS:
            per_second = value(f"takes_per_s_{kind}")
            print_ns = value(f"print_p50_ns_{kind}") if kind != "quiet" else None
            cells = [fmt(scaled(per_second)),
                     fmt(value(f"take_p50_ns_{kind}"), 0), fmt(value(f"take_p99_ns_{kind}"), 0),
                     fmt(value(f"take_p999_ns_{kind}"), 0), fmt(value(f"take_p9999_ns_{kind}"), 0),
                     fmt(None if print_ns is None else print_ns / 1e3, 1)]
            print(f"  {label:<36}" + "".join(f"{c:>10}" for c in cells))
        print(f"  a take's delay per print (taking time lost per print and thread): "
              f"{fmt(value('take_delay_per_print_ns'), 0)}"
              f"   one status_output in a print: median {fmt(value('status_output_p50_ns'), 0)},"
              f" p99 {fmt(value('status_output_p99_ns'), 0)}")


def ipc_summary(results):
    summary = {}
    for server, _ in IPC_SERVERS:
        if results.has(f"ipc_round_trip_{server}"):
            summary[f"round_trip_{server}_ns"] = {
                field: results.value(f"ipc_round_trip_{server}", 1, field)
                for field in ("round_trip_p50_ns", "round_trip_p99_ns")}
        if results.has(f"ipc_clients_{server}", IPC_CLIENTS):
            summary[f"clients_{IPC_CLIENTS}_{server}_per_second"] = \
                results.rate(f"ipc_clients_{server}", IPC_CLIENTS)
    if results.has("print_under_takes", PRINT_TAKERS):
        summary["print_under_takes"] = {
            field: results.value("print_under_takes", PRINT_TAKERS, field) for field in PRINT_FIELDS}
    return summary or None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", nargs="+", help="Google Benchmark JSON output files of one run")
    parser.add_argument("--out", required=True, help="folder for ratios.json and takes-per-thread.svg")
    args = parser.parse_args()

    results = Results()
    for path in args.json:
        results.add_file(path)
    if not results.runs:
        sys.exit("report: no benchmark results in " + ", ".join(args.json))

    targets = check_targets(results)
    figures = collect_figures(results)
    print_tables(results, targets, figures)

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    summary = {
        "context": results.context,
        "targets": targets,
        "figures": figures,
        "one_bucket_takes_per_second": {
            name: {str(t): results.rate(name, t) for t in THREADS if results.has(name, t)}
            for name, _ in SCALING_ROWS
        },
        "single_thread_ns": {
            name: results.ns_per_op(name)
            for name in ("plugin_take", "plugin_query", "plugin_call_floor", "stand_in_lock_pair",
                         "std_mutex_ref",
                         "cas_ref", "cas_refused_ref", "fetch_sub_ref") if results.has(name)
        },
        "take_against_lock_pair_ns": {
            field: results.value("take_against_lock_pair", 1, field)
            for field in ("take_ns", "pair_ns", "call_floor_ns")
        } if results.has("take_against_lock_pair") else None,
        "two_buckets_takes_per_second": {
            str(t): results.rate("plugin_two_buckets", t) for t in (1, 2)
            if results.has("plugin_two_buckets", t)
        },
        "two_buckets_in_turns": {
            field: results.value("two_buckets_in_turns", 2, field)
            for field in ("plugin_one_per_s", "plugin_two_per_s", "plugin_two_per_one",
                          "control_two_per_one", "no_data_call_two_per_one", "replica_two_per_one")
        } if results.has("two_buckets_in_turns", 2) else None,
        "private_lock_pairs_per_second": {
            str(t): results.rate("private_lock_pairs", t) for t in (1, 2)
            if results.has("private_lock_pairs", t)
        },
        "contention_8_threads": {
            name: {field: results.value(name, CONTENTION_THREADS, field) for field in CONTENTION_FIELDS}
            for name, _ in CONTENTION_ROWS if results.has(name, CONTENTION_THREADS)
        },
        "refill_tick_ns": {
            field: results.value("refill_tick", 1, field)
            for field in ("tick_p50_ns", "tick_p99_ns", "clock_pair_p50_ns")
        } if results.has("refill_tick") else None,
        "ipc": ipc_summary(results),
    }
    (out / "ratios.json").write_text(json.dumps(summary, indent=2) + "\n")
    write_svg(results, out / "takes-per-thread.svg")
    print()
    print(f"Written: {out / 'ratios.json'}, {out / 'takes-per-thread.svg'}")


if __name__ == "__main__":
    main()
