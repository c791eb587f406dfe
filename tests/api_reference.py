"""The key references of docs/api.md and docs/operating.md, read from the
pages themselves, and the key paths of a JSON value to hold against them.

A reference is a table whose rows each start with one backticked key path
(`view.seats[].up`, `records[].sequence`): the objects in a list are
written under "[]", and a list of anything else is a leaf. The table
WebSocket's reference is the section "### Server frames" of api.md (header
"| key | type | meaning |"); a reply's reference is a table whose header
names it ("| cashier key | type | meaning |")."""

import os
import re

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")

_ROW = re.compile(r"^\| `([A-Za-z][A-Za-z0-9_.\[\]]*)` \|")
_NAMED_HEADER = re.compile(r"^\| ([a-z][a-z -]*[a-z]) key \| type \| meaning \|$")


def read_page(page):
    with open(os.path.join(DOCS, page)) as f:
        return f.read()


def key_paths(value, prefix, out):
    """Every key path in a JSON value: objects by key, the objects in a list
    under "[]"; a list of anything else is a leaf."""
    if isinstance(value, dict):
        for key, item in value.items():
            path = prefix + "." + key if prefix else key
            out.add(path)
            key_paths(item, path, out)
    elif isinstance(value, list):
        for item in value:
            if isinstance(item, dict):
                key_paths(item, prefix + "[]", out)


def documented_paths():
    """The first cells of the reference rows of api.md's server frames: a
    table row between "### Server frames" and "### Client frames" whose first
    cell is one backticked path."""
    text = read_page("api.md")
    start = text.index("### Server frames")
    end = text.index("### Client frames", start)
    return [m.group(1) for m in map(_ROW.match, text[start:end].splitlines()) if m]


def reply_references(page):
    """{name: [paths in the page's order]} for every table of the page whose
    header reads "| <name> key | type | meaning |"; a name given twice is a
    list of the names (reported by the caller)."""
    tables, twice = {}, []
    name = None
    for line in read_page(page).splitlines():
        header = _NAMED_HEADER.match(line)
        if header:
            name = header.group(1)
            if name in tables:
                twice.append(name)
            tables[name] = []
            continue
        if name is None:
            continue
        if not line.startswith("|"):
            name = None
            continue
        row = _ROW.match(line)
        if row:
            tables[name].append(row.group(1))
    return tables, twice


def objects(value, prefix=""):
    """(path, keys in the order sent) of every object in a JSON value, with
    paths as key_paths writes them."""
    if isinstance(value, dict):
        yield prefix, list(value)
        for key, item in value.items():
            yield from objects(item, prefix + "." + key if prefix else key)
    elif isinstance(value, list):
        for item in value:
            yield from objects(item, prefix + "[]")
