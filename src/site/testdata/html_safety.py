"""Reads HTML files and prints one line per unsafe thing found in them: a
script element other than the site's own scripts, an on* attribute, or a
URL attribute whose scheme is javascript:. Prints nothing for safe pages."""

import sys
from html.parser import HTMLParser

OWN_SCRIPTS = {"/site-carousel.js", "/site-upcoming.js"}
URL_ATTRS = {"href", "src", "action", "formaction", "poster", "srcset", "data"}


class Checker(HTMLParser):
    def __init__(self, name):
        super().__init__(convert_charrefs=True)
        self.name = name
        self.faults = []

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        if tag == "script" and values.get("src") not in OWN_SCRIPTS:
            self.faults.append("%s: script %r" % (self.name, values))
        for key, value in attrs:
            if key.startswith("on"):
                self.faults.append("%s: <%s %s>" % (self.name, tag, key))
            if key in URL_ATTRS and value and value.strip().lower().replace("\t", "").startswith("javascript:"):
                self.faults.append("%s: <%s %s=%r>" % (self.name, tag, key, value))


for path in sys.argv[1:]:
    checker = Checker(path)
    with open(path, encoding="utf-8") as f:
        checker.feed(f.read())
    checker.close()
    for fault in checker.faults:
        print(fault)
