#!/usr/bin/env python3
"""Prints one table from the JSON files Google Benchmark wrote with
--benchmark_repetitions: each benchmark's median and worst time, its rate
where it reports one, and the pipelined rates beside the TypeScript SDK
server's, all from the same run.
Usage: bench_table.py RESULT.json..."""
import json
import os
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def show_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def show_rate(name, value):
    if name == "bytes_per_second":
        return f"{value / 2**20:.0f} MiB/s"
    if name.endswith("_per_s") and value >= 1000:
        return f"{value / 1000:.1f}k/s {name}"
    return f"{name} {value:.3g}"


# Counters that only describe the input, or are shown another way.
HIDDEN = {"records", "records_read", "records_kept", "result_bytes", "worst_call_us", "held_MB",
          "bytes_per_record_read"}
SKIP_KEYS = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
             "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
             "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "label"}


def counters(b):
    return {k: v for k, v in b.items() if k not in SKIP_KEYS and k not in HIDDEN and isinstance(v, (int, float))}


def rows(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        r = runs.setdefault(name, {"times": [], "median": None, "rates": {}, "error": None})
        if b.get("error_occurred"):
            r["error"] = b.get("error_message", "error")
            continue
        seconds = b["real_time"] * UNITS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                r["median"] = seconds
                r["rates"] = counters(b)
            continue
        r["times"].append(seconds)
        if "worst_call_us" in b:
            r["worst_call"] = max(r.get("worst_call", 0), b["worst_call_us"] * 1e-6)
        if r["median"] is None:
            r["rates"] = counters(b)
    return runs


def median_of(r):
    if r["median"] is not None:
        return r["median"]
    return sorted(r["times"])[len(r["times"]) // 2] if r["times"] else None


def main(paths):
    all_runs = {}
    print(f"{'benchmark':<58} {'median':>10} {'worst':>10}  rate")
    print("(worst: the slowest single call where the benchmark times calls one by one, else the slowest repetition)")
    for path in paths:
        group = os.path.basename(path).removesuffix(".json")
        runs = rows(path)
        if not runs:
            continue
        print(f"-- {group}")
        for name, r in runs.items():
            all_runs[name] = r
            if r["error"] and not r["times"]:
                print(f"  {name:<56} {'-':>10} {'-':>10}  {r['error']}")
                continue
            median = median_of(r) or 0
            worst = r.get("worst_call") or (max(r["times"]) if r["times"] else median)
            rate = ", ".join(show_rate(k, v) for k, v in r["rates"].items())
            print(f"  {name:<56} {show_time(median):>10} {show_time(worst):>10}  {rate}")
    def median(name):
        r = all_runs.get(name)
        return r and median_of(r)

    plain, zipped = median("Load/ParseExport/iterations:3/real_time"), median("Load/ParseExportZip/iterations:3/real_time")
    if plain and zipped:
        print("-- Apple Health (same run)")
        print(f"  {'load from export.zip / from the plain export':<56} {zipped / plain:>9.2f}x")
    for name, r in all_runs.items():
        if name.startswith("FirstAnswer/FromSnapshot/") and "first_over_init" in r["rates"]:
            print(f"  {'first answer from a snapshot / initialize answer: ' + name.split('/')[2]:<56} "
                  f"{r['rates']['first_over_init']:>9.2f}x  ({r['rates'].get('first_answer_ms', 0):.0f} ms vs "
                  f"{r['rates'].get('init_ms', 0):.0f} ms from process start)")
    base = all_runs.get("BM_ToolCallsTypeScriptSdk/iterations:3/real_time", {}).get("rates", {}).get("calls_per_s")
    if base:
        print("-- beside the TypeScript SDK server (same run)")
        for label, name in (("fodrik-mcp get_goals", "BM_GetGoals/iterations:5/real_time"),
                            ("other fodrik-mcp get_goals", "BM_GetGoalsOther/iterations:5/real_time"),
                            ("test server tool call", "BM_ToolCalls/iterations:5/real_time"),
                            ("test server ping", "BM_Pings/iterations:5/real_time")):
            rate = all_runs.get(name, {}).get("rates", {}).get("calls_per_s")
            if rate:
                print(f"  {label:<56} {rate / base:>9.1f}x  ({rate / 1000:.1f}k/s vs {base / 1000:.1f}k/s)")
    modern = all_runs.get("BM_ToolCallsTypeScriptSdkModern/iterations:3/real_time", {}).get("rates", {}).get("calls_per_s")
    rate = all_runs.get("BM_GetGoalsModern/iterations:5/real_time", {}).get("rates", {}).get("calls_per_s")
    if modern and rate:
        print("-- stateless era, beside the TypeScript SDK 2.x server (same run)")
        print(f"  {'fodrik-mcp get_goals':<56} {rate / modern:>9.1f}x  ({rate / 1000:.1f}k/s vs {modern / 1000:.1f}k/s)")
    for era in ("Legacy", "Modern"):
        ours = median(f"BM_FirstAnswer/{era}/iterations:10/real_time")
        theirs = median(f"BM_FirstAnswerTypeScriptSdk/{era}/iterations:10/real_time")
        if ours and theirs:
            print(f"  {'start to first answer, ' + era.lower() + ' era: TypeScript SDK / fodrik-mcp':<56} "
                  f"{theirs / ours:>9.1f}x  ({show_time(ours)} vs {show_time(theirs)})")


if __name__ == "__main__":
    main(sys.argv[1:])
