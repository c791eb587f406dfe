#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the packages' test data (event logs, the shuffle fixtures) and a
few small documents of each format built here: replay records of a six-seat
table view changing over a few steps, the legacy frame array, a hand record.
Run from the repository root; the files it writes are committed. libFuzzer's
own corpus grows under the fuzz build directory, not here.
"""
import copy
import gzip
import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "fuzz" / "corpus"
MAGIC = b"QXR1<!--"


def write(target, name, data):
    d = OUT / target
    d.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (d / name).write_bytes(data)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def view(step):
    names = ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay"]
    seats = []
    for i, name in enumerate(names):
        seats.append({"seat": i, "name": name, "stack": 2000 + 137 * i - 10 * step, "folded": i == 5 and step > 1,
                      "holeCount": 2, "hole": [], "up": [], "lastAction": "call" if step else ""})
    return {"showdown": step >= 3, "seq": step, "handId": "1048576", "game": "nlhe", "pot": 30 * step,
            "board": ["As", "Kd", "7h"][:step], "ratio": "1.10", "big": 123456789012345678901234567890,
            "seats": seats}


def diff(old, new, path, out):
    if old == new and type(old) is type(new):
        return
    if isinstance(old, dict) and isinstance(new, dict):
        for k in sorted(old):
            if k not in new:
                out.append({"p": path + [k], "d": True})
        for k in sorted(new):
            if k in old:
                diff(old[k], new[k], path + [k], out)
            else:
                out.append(change(path + [k], new[k]))
        return
    if isinstance(old, list) and isinstance(new, list) and len(old) == len(new):
        for i, (a, b) in enumerate(zip(old, new)):
            diff(a, b, path + [str(i)], out)
        return
    out.append(change(path, new))


def change(path, value):
    c = {"p": path}
    if value is not None:
        c["v"] = value
    return c


def frames(count):
    out = []
    for step in range(count):
        f = {"label": ["Hand starts", "Preflop", "Flop", "Showdown"][step % 4], "view": view(step)}
        if step >= 1:
            f["private"] = {"0": ["Qs", "Qd"], "1": ["Ah", "Kd"]}
        out.append(f)
    return out


def replay_document(fs):
    if not fs:
        return compact({"v": 1, "base": None, "steps": None})
    steps = []
    for a, b in zip(fs, fs[1:]):
        changes = []
        diff(a, b, [], changes)
        steps.append(changes)
    return compact({"v": 1, "base": fs[0], "steps": steps or None})


def main():
    docs = {
        "empty": replay_document([]),
        "one_frame": replay_document(frames(1)),
        "four_frames": replay_document(frames(4)),
        "null_change": compact({"v": 1, "base": {"label": "x", "view": {"a": 1, "b": [1, 2, 3]}},
                                "steps": [[], [{"p": ["view", "a"]}], [{"p": ["view", "b", "1"], "v": "x"}],
                                          [{"p": ["view", "a"], "d": True}]]}),
    }
    for name, doc in docs.items():
        write("history_replay_gzip", name + ".json", doc)
        write("history_replay", name + ".qxr", MAGIC + gzip.compress(doc.encode(), compresslevel=1, mtime=0))
    write("history_replay", "legacy.json", compact(frames(3)))

    for name, doc in docs.items():
        write("history_json", "replay_" + name + ".json", doc)
    write("history_json", "view_pair.json", compact(view(1)) + "\0" + compact(view(3)))
    write("history_json", "scalars.json", '[1,-0.5e3,1E+2,true,false,null,"x\\"\\\\\\u00e9\\ud83c\\udca1","\\u2028"]')
    write("history_json", "keys.json", '{"b":1,"a":{"c":[[]]},"b":2}')

    for path in sorted((ROOT / "src" / "hand" / "testdata").glob("*.json")):
        write("hand_events", path.name, path.read_bytes())
        write("history_json", "events_" + path.name, path.read_bytes())
        write("base_json", "events_" + path.name, path.read_bytes())
    write("base_json", "numbers.json", "[0,-0,7,-1,1.5,-0.0,1e19,9223372036854775807,9223372036854775808,"
                                       "-9223372036854775808,18446744073709551616,\"7\",true,null]")

    golden = json.loads((ROOT / "src" / "deck" / "testdata" / "shuffle_golden.json").read_text())
    for i, case in enumerate(golden["cases"]):
        reveal = {}
        if case["version"] != 0:
            reveal["version"] = case["version"]
        reveal["commitment"] = case["commitment"]
        reveal["serverSeed"] = case["serverSeed"]
        reveal["tableSalt"] = case["tableSalt"]
        reveal["playerEntropy"] = case["playerEntropy"] or None
        write("deck_reveal", f"golden_{i}.json", compact(reveal))
    write("deck_reveal", "float_version.json", '{"version":1e19,"commitment":"' + hashlib.sha256(b"x").hexdigest() + '"}')

    deck = "2c 3c 4c 5c 6c 7c 8c 9c Tc Jc Qc Kc Ac 2d 3d 4d 5d 6d 7d 8d 9d Td Jd Qd Kd Ad " \
           "2h 3h 4h 5h 6h 7h 8h 9h Th Jh Qh Kh Ah 2s 3s 4s 5s 6s 7s 8s 9s Ts Js Qs Ks As"
    for name, text in {"ace": "As", "ten": "10h", "spaced": " a s ", "list": "As Kd 7h", "deck": deck,
                       "rank": "T", "suit": "d"}.items():
        write("cards_parse", name + ".txt", text)

    record = {
        "tournamentId": "t1", "tournamentNumber": 7, "tournamentName": "Daily", "runouts": 2,
        "boards": [["As", "Kd", "7h", "2c", "3d"], ["As", "Kd", "7h", "9s", "Ts"]],
        "rake": 12, "rakeBasisPoints": 500, "rakeCap": 300, "id": "12345", "tableId": "tbl", "tableName": "Maple",
        "tableGame": "NLHE", "fileStakes": "1-2", "number": 12, "game": "nlhe", "gameName": "No-Limit Hold'em",
        "currency": "USDC", "layout": 6, "button": 2, "startedAt": "2026-03-01T12:34:56.5Z",
        "endedAt": "2026-03-01T12:35:40.123456789Z",
        "stakes": {"smallBlind": 1, "bigBlind": 2, "ante": 0, "bringIn": 0, "smallBet": 0, "bigBet": 0},
        "seats": [{"contributed": 40, "rakePaid": 2, "seat": 0, "name": "Alice", "playerId": "p1", "accountId": "a1",
                   "bot": False, "played": True, "startingStack": 200, "endingStack": 160, "net": -40},
                  {"contributed": 40, "rakePaid": 0, "seat": 2, "name": "Bob", "playerId": "p2", "bot": True,
                   "played": True, "startingStack": 150, "endingStack": 190, "net": 40}],
        "lines": ["Hand #12345", "Dealer: Alice posts the small blind 1", "Bob mucks"],
    }
    write("history_record", "usdc.json", compact(record))
    play = copy.deepcopy(record)
    for key in ("tournamentId", "tournamentNumber", "tournamentName", "runouts", "boards"):
        del play[key]
    play["currency"] = "PLAY"
    write("history_record", "play.json", compact(play))

    # Amounts and recipients: the first byte is the number of decimals + 1.
    seeds = {"usdc": (6, "12.5"), "smallest": (6, "0.000001"), "largest": (6, "9223372036854.775807"),
             "gwei": (9, "1.2345678"), "pol": (18, "2"), "places": (6, "1.2345678"), "zeros": (0, "007"),
             "checksummed": (6, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"),
             "upper": (6, "0x52908400098527886E0F7030069857D2E4169EE7"),
             "token": (6, "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359")}
    for name, (decimals, text) in seeds.items():
        write("chain_amount_address", name + ".txt", bytes([decimals + 1]) + text.encode())

    # Chain endpoint replies: the first byte is the id times two, plus one for
    # a raw target.
    h = lambda c: "0x" + c * 64
    log = {"address": "0x" + "Ab" * 20, "topics": [h("1"), h("F")], "data": "0x" + "00" * 31 + "2a",
           "blockNumber": "0x1b4", "blockHash": h("b"), "transactionHash": h("c"), "logIndex": "0x0",
           "removed": False}
    second = dict(log, logIndex="0x1", topics=[])
    receipt = {"status": "0x1", "transactionHash": h("C"), "blockNumber": "0x1b4", "blockHash": h("B"),
               "logs": [log, second]}
    header = {"number": "0x1b4", "hash": h("b"), "parentHash": h("0"), "timestamp": "0x6553f100"}
    replies = {"receipt": (3, receipt, False), "logs": (3, [log, second, dict(log, removed=True)], False),
               "header": (3, header, False), "null_raw": (3, None, True), "text": (3, "0x89", False)}
    for name, (ident, result, raw) in replies.items():
        envelope = {"jsonrpc": "2.0", "id": ident, "result": result}
        write("payments_rpc_reply", name + ".json", bytes([ident * 2 + raw]) + compact(envelope).encode())
    write("payments_rpc_reply", "error.json",
          bytes([6]) + b'{"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"header not found"}}')
    return 0


if __name__ == "__main__":
    sys.exit(main())
