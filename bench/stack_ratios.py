#!/usr/bin/env python3
"""Prints the whole-stack figures (Paired/Stack/...) of one or more tandrel_bench JSON reports.

Usage: python3 bench/stack_ratios.py run1.json [run2.json ...]

For each row: the median over the runs of each run's median ratio (library over hand-written
libzmq), and their range, judged against the targets.
"""
import json
import statistics
import sys

# (row, benchmark, counter, bound); bound is ("<=", x) or (">=", x).
ROWS = [
    ("p50, one caller, 16 B", "Latency/16", "p50_ratio", ("<=", 1.10)),
    ("p50, one caller, 1 KiB", "Latency/1024", "p50_ratio", ("<=", 1.10)),
    ("p50, one caller, 64 KiB", "Latency/65536", "p50_ratio", ("<=", 1.25)),
    ("p99, one caller, 16 B", "Latency/16", "p99_ratio", ("<=", 1.20)),
    ("p99, one caller, 1 KiB", "Latency/1024", "p99_ratio", ("<=", 1.20)),
    ("p99, one caller, 64 KiB", "Latency/65536", "p99_ratio", ("<=", 1.20)),
] + [
    (f"throughput, {callers} blocking callers, 16 B", f"Blocking/{callers}", "throughput_ratio", (">=", 0.90))
    for callers in (1, 4, 16)
] + [
    (f"throughput, {callers} callers x 8 in flight ({way}), 16 B", f"{way.capitalize()}/{callers}",
     "throughput_ratio", (">=", 0.85))
    for way in ("futures", "callbacks") for callers in (1, 4, 16)
] + [
    ("throughput, 64 KiB, 4 blocking callers", "Large/Blocking", "throughput_ratio", (">=", 0.90)),
    ("throughput, 64 KiB, 4 callers x 8 in flight", "Large/InFlight", "throughput_ratio", (">=", 0.85)),
] + [
    (f"CPU per call, all processes: {what}", benchmark, "cpu_ratio", ("<=", 1.30))
    for what, benchmark in (("one caller 16 B", "Latency/16"), ("16 blocking callers", "Blocking/16"),
                            ("16 x 8 in flight", "Futures/16"), ("64 KiB blocking", "Large/Blocking"),
                            ("64 KiB in flight", "Large/InFlight"))
]


def medians(path):
    with open(path) as report:
        entries = json.load(report)["benchmarks"]
    found = {}
    for entry in entries:
        if entry.get("aggregate_name") != "median" or entry.get("error_occurred"):
            continue
        name = entry["run_name"]
        if name.startswith("Paired/Stack/"):
            found[name[len("Paired/Stack/"):].split("/iterations")[0]] = entry
    return found


def main(paths):
    runs = [medians(path) for path in paths]
    print("| Row | Median of the runs | Range | Target |")
    print("|---|---:|---|---|")
    for row, benchmark, counter, (relation, bound) in ROWS:
        values = [run[benchmark][counter] for run in runs if benchmark in run]
        if not values:
            continue
        value = statistics.median(values)
        met = value <= bound if relation == "<=" else value >= bound
        print(f"| {row} | {value:.2f} | {min(values):.2f} to {max(values):.2f} | "
              f"{'met' if met else 'MISSED'} ({relation} {bound:.2f}) |")


if __name__ == "__main__":
    main(sys.argv[1:])
