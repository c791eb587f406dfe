#!/usr/bin/env python3
"""Writes prize_slots_cases.jsonl: prize slots computed with Python's integers.

Each line is one case: the record's inputs and the expected slots (all of
them for short lists, a sample of indexes for long ones), with the pool they
add up to. Run from this directory to regenerate.
"""
import json
import random

MAX = 2**63 - 1


def builtin_weights(n):
    table = {1: [100], 2: [60, 40], 3: [50, 30, 20], 4: [40, 30, 20, 10], 5: [35, 25, 20, 12, 8]}
    if n in table:
        return table[n]
    return [max(1_000_000 // i, 1) for i in range(1, n + 1)]


def slots(case):
    field = case["field"]
    if field <= 0:
        return None, []
    pool = max(case["guarantee"], field * case["entry"] + sum(case["extraPaid"]))
    if case["payoutMode"] == "double_or_nothing":
        if field < 2 or field % 2:
            return pool, []
        count = field // 2
        out = [pool // count] * count
        out[0] += pool % count
        return pool, out
    if case["payouts"]:
        w = case["payouts"]
    elif case["kind"] == "mtt":
        if field == 2:
            w = [100]
        else:
            n = case["paidFirst"] + case["paidExtra"] * (-(-field // 6) - 1)
            w = builtin_weights(min(max(n, 1), field))
    else:
        w = case["configPayouts"]
    if not w:
        return pool, []
    s = sum(w)
    out = [pool * x // s for x in w]
    out[0] += pool - sum(out)
    return pool, out


def case(name, **kw):
    c = {"name": name, "kind": "sng", "payoutMode": "", "payouts": [], "configPayouts": [], "entry": 0,
         "guarantee": 0, "extraPaid": [], "paidFirst": 0, "paidExtra": 0, "field": 0}
    c.update(kw)
    return c


def main():
    rng = random.Random(69)
    cases = [
        case("mtt field 9 pays 4", kind="mtt", entry=100, paidFirst=3, paidExtra=1, field=9),
        case("pool 1000 over 50/30/20", configPayouts=[50, 30, 20], entry=100, field=10),
        case("pool 1001 over 50/30/20", configPayouts=[50, 30, 20], guarantee=1001, field=10),
        case("double or nothing 10", payoutMode="double_or_nothing", entry=100, field=10),
        case("double or nothing guarantee 1002", payoutMode="double_or_nothing", entry=100, guarantee=1002, field=10),
        case("max pool over 50/30/20", configPayouts=[50, 30, 20], guarantee=MAX, field=3),
        case("max pool over thirds", configPayouts=[1, 1, 1], guarantee=MAX, field=3),
        case("max pool double or nothing", payoutMode="double_or_nothing", guarantee=MAX, field=10000),
        case("max pool mtt 10000", kind="mtt", guarantee=MAX, paidFirst=3, paidExtra=1, field=10000),
        case("mtt every place paid", kind="mtt", entry=7, paidFirst=6, paidExtra=6, field=10000),
        case("mtt field 2", kind="mtt", entry=50, paidFirst=3, paidExtra=1, field=2),
        case("mtt places clamp to field", kind="mtt", entry=10, paidFirst=9, paidExtra=0, field=5),
        case("mtt no paid places counts 1", kind="mtt", entry=10, field=40),
        case("record payouts win over mtt", kind="mtt", payouts=[70, 30], entry=33, field=60),
        case("huge weights", configPayouts=[MAX, MAX // 3, 1], guarantee=MAX - 12345, field=4),
        case("extra paid joins the pool", configPayouts=[65, 35], entry=25, extraPaid=[25, 0, 50, 25], field=4),
    ]
    for i in range(40):
        kind = rng.choice(["sng", "mtt"])
        field = rng.choice([1, 2, 3, 7, 18, 99, 1000, rng.randint(1, 10000)])
        entry = rng.choice([0, 1, 7, 100, 10**6, rng.randint(0, MAX // 10**6)])
        c = case(f"random {i}", kind=kind, field=field, entry=entry,
                 guarantee=rng.choice([0, rng.randint(0, MAX)]),
                 extraPaid=[rng.randint(0, 10**6) for _ in range(rng.randint(0, 5))],
                 paidFirst=rng.randint(0, 9), paidExtra=rng.randint(0, 4))
        if kind == "sng":
            c["configPayouts"] = [rng.randint(0, 10**rng.randint(1, 15)) for _ in range(rng.randint(1, 9))]
            if sum(c["configPayouts"]) == 0:
                c["configPayouts"][0] = 1
        if rng.random() < 0.15:
            c["payoutMode"] = "double_or_nothing"
        cases.append(c)

    with open("prize_slots_cases.jsonl", "w") as out:
        for c in cases:
            pool, s = slots(c)
            assert pool is None or pool <= MAX, c["name"]
            if len(s) <= 60:
                sample = {str(i): v for i, v in enumerate(s)}
            else:
                idx = set(range(10)) | set(range(len(s) - 10, len(s))) | {rng.randrange(len(s)) for _ in range(20)}
                sample = {str(i): s[i] for i in sorted(idx)}
            c["count"] = len(s)
            c["pool"] = pool if pool is not None else 0
            c["slots"] = sample
            out.write(json.dumps(c) + "\n")


if __name__ == "__main__":
    main()
