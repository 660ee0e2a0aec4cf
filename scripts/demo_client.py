#!/usr/bin/env python3
"""Talks to fodrik-mcp the way an MCP client does and prints answers from
every part: the log database, the editing tools (against the fake web host),
Apple Health (with progress) and the scale.

Usage: demo_client.py <fodrik-mcp binary>   (the environment is passed on;
FODRIK_WEB_URL names the fake service, whose received requests are shown;
FODRIK_DEMO_CHARTS, when set, a directory for the charts' PNG images)
"""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request


def show(value, limit=24):
    text = json.dumps(value, indent=2)
    lines = text.splitlines()
    if len(lines) > limit:
        lines = lines[:limit] + [f"... ({len(text.splitlines()) - limit} more lines)"]
    print("\n".join("   " + l for l in lines))


def received_by_web_host():
    """The requests the fake service's web host has seen so far."""
    url = os.environ["FODRIK_WEB_URL"] + "/__control/requests"
    with urllib.request.urlopen(url) as reply:
        return [r for r in json.load(reply) if r["path"] == "/web/service"]


def report(sent, food_name):
    for r in sent:
        fields = r["body"].split("|")
        named = f", naming {food_name!r}" if food_name and food_name in fields else ""
        print(f"   -> the web host received a GWT-RPC request of {len(r['body'])} bytes{named}")
    if not sent:
        print("   -> the web host received nothing")


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    next_id = 0

    def rpc(method, params=None, progress=False):
        nonlocal next_id
        next_id += 1
        params = dict(params or {})
        if progress:
            params["_meta"] = {"progressToken": next_id}
        msg = {"jsonrpc": "2.0", "id": next_id, "method": method, "params": params}
        server.stdin.write(json.dumps(msg) + "\n")
        server.stdin.flush()
        while True:
            line = server.stdout.readline()
            if not line:
                sys.exit("demo: the server ended early (see its log above)")
            reply = json.loads(line)
            if reply.get("method") == "notifications/progress":
                p = reply["params"]
                total = p.get("total") or 0
                share = f" ({100 * p['progress'] / total:.0f}%)" if total else ""
                print(f"   progress: {p['progress']:.0f} of {total:.0f} bytes{share}")
                continue
            if reply.get("id") == next_id:
                return reply

    def call(name, args=None, progress=False, limit=24):
        args = args or {}
        print(f"\n== {name} {json.dumps(args) if args else ''}")
        reply = rpc("tools/call", {"name": name, "arguments": args}, progress)
        if "error" in reply:
            print(f"   JSON-RPC error {reply['error']['code']}: {reply['error']['message']}")
            return None
        result = reply["result"]
        if result.get("isError"):
            print("   tool error: " + result["content"][0]["text"])
            return None
        show(result["structuredContent"], limit)
        return result["structuredContent"]

    init = rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "demo", "version": "1"}})
    info = init["result"]["serverInfo"]
    server.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
    tools = rpc("tools/list")["result"]["tools"]
    print(f"\n== {info['name']} {info['version']}: {len(tools)} tools")

    print("\n######## The food log (downloaded once, then answered with SQL)")
    call("get_goals")
    call("get_weight", {"days": 5})
    daily = call("get_daily", limit=30)
    call("get_weekly_summary", {"weeks": 2})
    call("get_energy_balance", {"days": 30})
    call("get_top_meals", {"limit": 3})

    print("\n######## Editing the log on the service (the fake web host here)")
    entry = {"meal_type": "snacks", "food_unique_id": "0123456789abcdef0123456789abcdef",
             "food_name": "Demo apple", "grams": 150, "calories": 78}
    call("add_food_entry", dict(entry, preview=True))
    before = len(received_by_web_host())
    call("add_food_entry", entry)
    report(received_by_web_host()[before:], entry["food_name"])
    uuid = next((e["entry_uuid"] for e in (daily or {}).get("entries", []) if e.get("entry_uuid")), None)
    if uuid:
        call("delete_food_entry", {"entry_uuid": uuid, "preview": True})
        before = len(received_by_web_host())
        call("delete_food_entry", {"entry_uuid": uuid})
        report(received_by_web_host()[before:], None)

    print("\n######## Apple Health (the export is read on first use; progress is reported for long loads)")
    call("get_health_dashboard", progress=True, limit=30)
    call("get_sleep_history", {"days": 3})
    call("get_body_composition")

    print("\n######## The scale export")
    call("get_renpho_latest")
    call("get_renpho_trends", limit=16)
    call("get_renpho_history", {"days": 3}, limit=16)

    print("\n######## Insights (opt-in; FODRIK_TOOLS=all here): every source and metric, and charts")
    call("get_weight_sources", {"days": 14}, limit=30)
    call("get_tdee_estimate", limit=20)
    call("list_health_metrics", limit=12)
    call("get_health_metric", {"metric": "resting_heart_rate", "period": "week"}, limit=16)
    call("get_workouts", {"type": "run"}, limit=20)
    charts = os.environ.get("FODRIK_DEMO_CHARTS")
    for args in ({"metric": "weight", "days": 365}, {"metric": "calories", "days": 30},
                 {"metric": "sleep", "days": 14}, {"metric": "weight", "days": 90, "compare": "calories"}):
        print(f"\n== get_chart {json.dumps(args)}")
        result = rpc("tools/call", {"name": "get_chart", "arguments": args})["result"]
        if result.get("isError"):
            print("   tool error: " + result["content"][0]["text"])
            continue
        for block in result["content"]:
            if block["type"] == "text":
                print("   " + block["text"].replace("\n", "\n   "))
            elif block["type"] == "image" and charts:
                name = "_".join(str(v) for v in args.values()) + ".png"
                with open(os.path.join(charts, name), "wb") as f:
                    f.write(base64.b64decode(block["data"]))
                print(f"   (a {len(block['data']) * 3 // 4 // 1024} KB PNG, saved as {os.path.join(charts, name)})")

    print("\n######## Prompts and the status resource")
    for p in rpc("prompts/list")["result"]["prompts"]:
        print(f"   prompt {p['name']}: {p['description']}")
    got = rpc("prompts/get", {"name": "daily_check_in"})["result"]
    print("\n== prompts/get daily_check_in")
    print("   " + got["messages"][0]["content"]["text"].replace("\n", "\n   "))
    status = rpc("resources/read", {"uri": "fodrik://status"})["result"]["contents"][0]["text"]
    print("\n== resources/read fodrik://status")
    show(json.loads(status), 40)

    server.stdin.close()
    code = server.wait()
    print(f"\n== server exited with status {code}")
    if code == 0:
        code = second_start(sys.argv[1])
    sys.exit(code)


def second_start(binary):
    """A new session: the Health tools answer from the snapshot the first load left."""
    print("\n######## A second start: Apple Health from the snapshot, without reading the export")
    started = time.monotonic()
    server = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "demo", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "get_body_composition", "arguments": {}}},
    ]
    server.stdin.write("".join(json.dumps(m) + "\n" for m in messages))
    server.stdin.flush()
    server.stdout.readline()
    answer = json.loads(server.stdout.readline())
    elapsed = (time.monotonic() - started) * 1000
    server.stdin.close()
    log = server.stderr.read()
    code = server.wait()
    print(f"-> get_body_composition, {elapsed:.0f} ms after the process started")
    show(answer.get("result", answer).get("structuredContent", answer), limit=12)
    for line in log.splitlines():
        if "snapshot" in line.lower():
            print(f"   server log: {line}")
    print(f"\n== server exited with status {code}")
    return code


if __name__ == "__main__":
    main()
