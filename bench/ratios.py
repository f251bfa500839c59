#!/usr/bin/env python3
"""Prints the figures of a tandrel_bench JSON report and the ratios that the targets are set on.

Usage: python3 bench/ratios.py build-bench/bench.json

Each figure is the median of the repetitions (the plain run when there is only one): real time for
the transport benchmarks, which wait on other threads, CPU time for the rest. A target is judged on
the paired benchmark, which times the library and its baseline in alternating batches of one loop
and so sees them under the same load; the ratio of the two separate medians is shown beside it.
"""
import json
import sys

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (what, numerator, denominator, paired, bound). The value is numerator over denominator: from the
# paired benchmark when the run has it (its "ratio" counter is library over baseline, inverted when
# the library is the denominator), else from the two separate medians. bound is ("<=", x) or
# (">=", x); None marks a ratio reported for reference.
TARGETS = [
    ("Round trip / Boost.JSON DOM", "RoundTrip/Tandrel", "RoundTrip/BoostJson",
     "Paired/RoundTrip/BoostJson", ("<=", 1.15)),
    ("nlohmann::json / round trip", "RoundTrip/Nlohmann", "RoundTrip/Tandrel",
     "Paired/RoundTrip/Nlohmann", (">=", 3.0)),
    ("Round trip / Boost.JSON in a monotonic resource", "RoundTrip/Tandrel", "RoundTrip/BoostJsonArena",
     "Paired/RoundTrip/BoostJsonArena", None),
    ("ToJsonString / Boost.JSON serialize", "ToJsonString/Tandrel", "ToJsonString/BoostJson", None, None),
    ("Text constructor / Boost.JSON parse", "TextConstructor/Tandrel", "TextConstructor/BoostJson", None, None),
    ("GetTargetFunction / Boost.JSON reads", "GetTargetFunction/Tandrel", "GetTargetFunction/BoostJson", None, None),
    ("ToString / Boost.JSON line", "ToString/Tandrel", "ToString/BoostJson", None, None),
] + [
    (f"Growth {n} / Boost.JSON DOM", f"Growth/Tandrel/{n}", f"Growth/BoostJson/{n}", None, None)
    for n in (1, 16, 256, 4096)
] + [
    (f"Ping-pong {transport} / raw libzmq", f"PingPong/Tandrel/{transport}", f"PingPong/RawZmq/{transport}",
     f"Paired/PingPong/{transport}", ("<=", bound))
    for transport, bound in (("inproc", 1.10), ("ipc", 1.05), ("tcp", 1.05))
] + [
    ("Poller wake-up / zmq_poll on a PAIR pair", "PollerWakeUp/Tandrel", "PollerWakeUp/RawZmq",
     "Paired/PollerWakeUp", ("<=", 1.10)),
] + [
    (f"Router's scan / TaskCheck::Parse, {size} call", f"TaskScan/{size}", f"TaskCheck/{size}",
     f"Paired/TaskScan/{size}", None)
    for size in ("Typical", "64KiB")
]

GROWTH_FITS = ["Growth/Tandrel", "Growth/BoostJson"]

# The peer library's call against hand-written raw peers through the same router: a client per caller
# thread as the raw peers have a socket each (the targets), one client shared by the callers (against
# the same bounds, for reference), one thread with calls in flight, with futures or callbacks
# (reference); and against a raw forwarder that reads no JSON (reference): (pairing, callers, p50
# bound, p99 bound, throughput bound).
PEER_TARGETS = (("<=", 1.10), ("<=", 1.10), (">=", 0.85))
PEER_CALLS = [
    (pairing, callers, bounds)
    for pairing, bounds in (("ClientPerThread", PEER_TARGETS), ("RawPeers", PEER_TARGETS),
                            ("Async", (None, None, None)), ("Callbacks", (None, None, None)),
                            ("Forwarder", (None, None, None)))
    for callers in (1, 4, 16)
]

# The router process against the raw forwarder process, at each number of the router's ZeroMQ I/O
# threads; the targets are judged at the router's default (--io-threads). (what, benchmark, ratio
# counter, the two sides' counter without its library_/baseline_ prefix, bound)
ROUTER_DEFAULT_IO_THREADS = 1
ROUTER_IO_THREADS = (1, 2, 4)
ROUTER_FIGURES = [
    ("CPU per small call, 16 callers x 8 in flight", "Throughput", "cpu_ratio", "cpu_us_per_call", ("<=", 1.5)),
    ("p50 latency of one caller's small calls", "Latency", "p50_ratio", "p50_ns", ("<=", 1.15)),
    ("Throughput, 16 callers x 8 in flight", "Throughput", "throughput_ratio", "calls_per_s", (">=", 0.9)),
    ("Throughput of 64 KiB calls, 4 callers x 4 in flight", "Large", "throughput_ratio", "calls_per_s", (">=", 0.6)),
]
# The router with 5,000 idle members (library) against the router with 10 (baseline).
ROUTER_IDLE = ("Throughput with 5,000 idle members / with 10", "Paired/Router/IdleMembers", (">=", 0.9))


def base_name(run_name):
    """The benchmark's name without the parts Google Benchmark adds (/min_time:..., /real_time)."""
    return "/".join(part for part in run_name.split("/") if ":" not in part and part != "real_time")


def load(path):
    with open(path) as file:
        report = json.load(file)
    figures, fits = {}, {}
    for entry in report["benchmarks"]:
        name = base_name(entry.get("run_name", entry["name"]))
        kind = entry.get("aggregate_name") if entry.get("run_type") == "aggregate" else None
        if kind == "median" or (kind is None and name not in figures):
            figures[name] = entry
        elif kind == "BigO":
            fits.setdefault(name, {})["big_o"] = entry.get("big_o", "?")
        elif kind == "RMS":
            fits.setdefault(name, {})["rms"] = entry.get("rms")
    return report.get("context", {}), figures, fits


def nanoseconds(entry):
    measure = "real_time" if entry["name"].find("/real_time") >= 0 else "cpu_time"
    return entry[measure] * NS_PER_UNIT[entry.get("time_unit", "ns")]


def verdict(value, bound):
    if bound is None:
        return "reference"
    sense, limit = bound
    met = value <= limit if sense == "<=" else value >= limit
    return ("met" if met else "MISSED") + f" ({sense} {limit:g})"


def main(path):
    context, figures, fits = load(path)
    print(f"Run {context.get('date', '?')} on {context.get('host_name', '?')}: "
          f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz")
    print()
    print("| Benchmark | Median | Allocations per iteration | JSON bytes |")
    print("|---|---:|---:|---:|")
    for name, entry in sorted(figures.items()):
        if name.startswith("Paired/"):
            continue
        allocations = entry.get("allocs")
        json_bytes = entry.get("json_bytes")
        print(f"| {name} | {nanoseconds(entry):,.0f} ns | "
              f"{'' if allocations is None else f'{allocations:.1f}'} | "
              f"{'' if json_bytes is None else f'{json_bytes:.0f}'} |")
    print()
    print("| Paired run | Library per operation | Baseline per operation | Ratio |")
    print("|---|---:|---:|---:|")
    for name, entry in sorted(figures.items()):
        if name.startswith("Paired/") and "ratio" in entry:
            print(f"| {name} | {entry['library_ns']:,.0f} ns | {entry['baseline_ns']:,.0f} ns | {entry['ratio']:.3f} |")
    print()
    print("| Ratio | Paired batches | Separate medians | Target |")
    print("|---|---:|---:|---|")
    for what, numerator, denominator, paired, bound in TARGETS:
        separate = None
        if numerator in figures and denominator in figures:
            separate = nanoseconds(figures[numerator]) / nanoseconds(figures[denominator])
        together = None
        if paired in figures and "ratio" in figures[paired]:
            together = figures[paired]["ratio"]
            if numerator.endswith("/Nlohmann"):
                together = 1.0 / together
        if separate is None and together is None:
            continue
        value = together if together is not None else separate
        print(f"| {what} | {'' if together is None else f'{together:.3f}'} | "
              f"{'' if separate is None else f'{separate:.2f}'} | {verdict(value, bound)} |")
    # What the baselines give each other, from the paired runs: how far ahead of nlohmann::json the
    # Boost.JSON DOM and its monotonic-resource ceiling are on this machine.
    paired = {name: figures[name]["ratio"] for name in
              ("Paired/RoundTrip/BoostJson", "Paired/RoundTrip/Nlohmann", "Paired/RoundTrip/BoostJsonArena")
              if name in figures and "ratio" in figures[name]}
    if len(paired) == 3:
        nlohmann_over_library = 1.0 / paired["Paired/RoundTrip/Nlohmann"]
        print(f"| nlohmann::json / Boost.JSON DOM | {nlohmann_over_library * paired['Paired/RoundTrip/BoostJson']:.3f} |"
              " | reference |")
        print(f"| nlohmann::json / Boost.JSON in a monotonic resource | "
              f"{nlohmann_over_library * paired['Paired/RoundTrip/BoostJsonArena']:.3f} | | reference |")
    peer_calls(figures)
    for name in GROWTH_FITS:
        sizes = [n for n in (1, 16, 256, 4096) if f"{name}/{n}" in figures]
        if sizes:
            per_n = {n: nanoseconds(figures[f"{name}/{n}"]) / n for n in sizes}
            print(f"| {name} time per N (ns) | {', '.join(f'{n}: {t:,.0f}' for n, t in per_n.items())} | reference |")
            if 256 in per_n and 4096 in per_n:
                # Per N, a linear round trip stays level; a quadratic path would grow sixteen times.
                print(f"| {name} time per N, 4096 over 256 | {per_n[4096] / per_n[256]:.2f} | reference |")
        if name in fits:
            fit = fits[name]
            big_o = fit.get("big_o", "?")
            rms = fit.get("rms")
            rms_text = "" if rms is None else f", RMS {rms * 100:.0f} %"
            print(f"| {name} complexity fit | O({big_o}){rms_text} | {'met' if big_o == 'N' else 'MISSED'} (O(N)) |")
    router(figures)


def peer_calls(figures):
    """The p50 and p99 latency and the calls per second of one peer call, library over baseline."""
    rows = [(baseline, callers, bounds, figures[f"Paired/PeerCall/{baseline}/{callers}"])
            for baseline, callers, bounds in PEER_CALLS if f"Paired/PeerCall/{baseline}/{callers}" in figures]
    if not rows:
        return
    print()
    print("| Peer call against | Callers | p50 library / baseline | p99 library / baseline | "
          "calls/s library / baseline | p50 ratio | p99 ratio | throughput ratio |")
    print("|---|---:|---:|---:|---:|---|---|---|")
    for baseline, callers, bounds, entry in rows:
        p50_bound, p99_bound, rate_bound = bounds
        print(f"| {baseline} | {callers} | {entry['library_p50_ns'] / 1e3:,.0f} / {entry['baseline_p50_ns'] / 1e3:,.0f} us | "
              f"{entry['library_p99_ns'] / 1e3:,.0f} / {entry['baseline_p99_ns'] / 1e3:,.0f} us | "
              f"{entry['library_calls_per_s']:,.0f} / {entry['baseline_calls_per_s']:,.0f} | "
              f"{entry['p50_ratio']:.2f} {verdict(entry['p50_ratio'], p50_bound)} | "
              f"{entry['p99_ratio']:.2f} {verdict(entry['p99_ratio'], p99_bound)} | "
              f"{entry['throughput_ratio']:.2f} {verdict(entry['throughput_ratio'], rate_bound)} |")


def router_value(entry, counter):
    """A router benchmark's figure for the table: microseconds for CPU time and latency, calls per second."""
    value = entry[counter]
    if counter.endswith("_ns"):
        return f"{value / 1e3:,.0f} us"
    if counter.endswith("_us_per_call"):
        return f"{value:,.1f} us"
    return f"{value:,.0f}"


def router(figures):
    """The router's figures against the raw forwarder's, library over baseline, and the idle members'."""
    rows = []
    for what, benchmark, ratio, counter, bound in ROUTER_FIGURES:
        for threads in ROUTER_IO_THREADS:
            entry = figures.get(f"Paired/Router/{benchmark}/{threads}")
            if entry is not None:
                rows.append((what, str(threads), entry, ratio, counter,
                             bound if threads == ROUTER_DEFAULT_IO_THREADS else None))
    what, name, bound = ROUTER_IDLE
    if name in figures:
        rows.append((what, str(ROUTER_DEFAULT_IO_THREADS), figures[name], "throughput_ratio", "calls_per_s", bound))
    if not rows:
        return
    print()
    print("| Router figure | Router I/O threads | Router | Baseline | Ratio | Target |")
    print("|---|---:|---:|---:|---:|---|")
    for what, threads, entry, ratio, counter, bound in rows:
        print(f"| {what} | {threads} | {router_value(entry, 'library_' + counter)} | "
              f"{router_value(entry, 'baseline_' + counter)} | {entry[ratio]:.2f} | {verdict(entry[ratio], bound)} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
