"""The server's resident set while accounts chat at one table they all watch:
each account opens the table WebSocket as an observer and sends a chat line
of 300 characters once a second (its allowance), so every line publishes a
view to every watcher. Prints VmRSS and VmHWM of the server (from
/proc/<pid>/status) every 15 seconds, and the size of the latest view.

  python3 tools/memory/chat_rss.py BIN [SECONDS] [ACCOUNTS]

BIN is the cardora binary; glibc's MALLOC_ARENA_MAX and the like in the
environment reach the server. Runs from any directory; needs no network but
loopback."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
os.environ["CARDORA_BIN"] = os.path.abspath(sys.argv[1])

import memory_bounds_process_test as m  # noqa: E402
from server_process_test import Client, Server, signup_body  # noqa: E402
from table_ws_process_test import first_table  # noqa: E402


def main():
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 180
    accounts = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    server = Server()
    try:
        server.wait_ready()
        port = server.port
        table = first_table(server)
        policy = Client(port).json("GET", "/api/signup-policy")[1]["version"]
        clients = {}

        def sign_up(i):
            c = Client(port)
            name = "soak%02d" % i
            status, body, _ = c.json("POST", "/api/register", signup_body(policy, name=name, email=name + "@example.com"))
            assert status == 201, body
            clients[i] = c

        m.run_parallel(sign_up, range(accounts))
        watchers = [m.Watcher(port, table, clients[i].cookie) for i in range(accounts)]
        # Long lines of two-byte letters: 600 bytes a line.
        line = json.dumps({"type": "chat", "text": "\u00e9" * 300}, ensure_ascii=False)
        pid = server.proc.pid
        start = time.monotonic()
        report = start
        print("t_s VmRSS_KiB VmHWM_KiB view_bytes views")
        while time.monotonic() - start < seconds:
            for w in watchers:
                w.ws.send(line)
            time.sleep(1.0)
            now = time.monotonic()
            if now - report >= 15:
                report = now
                latest = watchers[0].latest or ""
                print("%d %d %d %d %d" % (now - start, m.status_kib(pid, "VmRSS"), m.status_kib(pid, "VmHWM"),
                                          len(latest), sum(w.views for w in watchers)), flush=True)
        for w in watchers:
            w.close()
    finally:
        server.close()


if __name__ == "__main__":
    main()
