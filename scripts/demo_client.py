#!/usr/bin/env python3
"""Talks to fodrik-mcp the way an MCP client does and prints a few answers.

Usage: demo_client.py <fodrik-mcp binary>   (the environment is passed on)
"""
import json
import subprocess
import sys


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    next_id = 0

    def rpc(method, params=None):
        nonlocal next_id
        next_id += 1
        msg = {"jsonrpc": "2.0", "id": next_id, "method": method, "params": params or {}}
        server.stdin.write(json.dumps(msg) + "\n")
        server.stdin.flush()
        line = server.stdout.readline()
        if not line:
            sys.exit("demo: the server ended early (see its log above)")
        return json.loads(line)

    init = rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "demo", "version": "1"}})
    info = init["result"]["serverInfo"]
    server.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
    tools = rpc("tools/list")["result"]["tools"]
    print(f"\n== {info['name']} {info['version']}: {len(tools)} tools")
    print("   " + ", ".join(t["name"] for t in tools))

    names = {t["name"] for t in tools}
    wanted = [
        ("get_goals", {}),
        ("get_weight", {"days": 5}),
        ("get_daily", {}),
        ("get_weekly_summary", {"weeks": 2}),
        ("get_macro_breakdown", {}),
        ("search_foods", {"query": "pizza", "limit": 3}),
        ("get_streaks", {}),
        ("get_energy_balance", {"days": 30}),
        ("get_top_meals", {"limit": 3}),
        ("refresh_database", {}),
    ]
    for name, args in wanted:
        if name not in names:
            continue
        reply = rpc("tools/call", {"name": name, "arguments": args})
        print(f"\n== {name} {json.dumps(args) if args else ''}")
        if "error" in reply:
            print(f"   JSON-RPC error {reply['error']['code']}: {reply['error']['message']}")
            continue
        result = reply["result"]
        if result.get("isError"):
            print("   tool error: " + result["content"][0]["text"])
            continue
        text = json.dumps(result["structuredContent"], indent=2)
        lines = text.splitlines()
        if len(lines) > 40:
            lines = lines[:40] + [f"   ... ({len(text.splitlines()) - 40} more lines)"]
        print("\n".join("   " + l for l in lines))

    server.stdin.close()
    code = server.wait()
    print(f"\n== server exited with status {code}")
    sys.exit(code)


if __name__ == "__main__":
    main()
