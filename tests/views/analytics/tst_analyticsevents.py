"""Every analytics event that the QML layer sends is one of the table's
(events.json): each `sendAnalytics(...)` call in the views' QML and scripts,
whose category, event name and label are literal texts, must name a row of the
table; a call with a computed part must still fit some row. The checker is
tried on calls of its own first, so that a silent parser cannot pass.

    tst_analyticsevents.py VIEWS_DIR
"""

import fnmatch
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE_PATH = os.path.join(HERE, "events.json")
VIEWS_DIR = None


def load_table(path=TABLE_PATH):
    with open(path, encoding="utf-8") as f:
        raw = json.load(f)
    return {category: events for category, events in raw.items() if not category.startswith("_")}


def strip_comments(text):
    """Removes // and /* */ comments outside string literals."""
    out = []
    i, n = 0, len(text)
    quote = None
    while i < n:
        c = text[i]
        if quote:
            out.append(c)
            if c == "\\" and i + 1 < n:
                out.append(text[i + 1])
                i += 2
                continue
            if c == quote:
                quote = None
            i += 1
        elif c in "\"'`":
            quote = c
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """The argument texts of the call whose "(" is at `start`, and the end index."""
    args, depth, current, quote = [], 0, [], None
    i = start + 1
    while i < len(text):
        c = text[i]
        if quote:
            current.append(c)
            if c == "\\":
                current.append(text[i + 1])
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'`":
            quote = c
            current.append(c)
        elif c in "([{":
            depth += 1
            current.append(c)
        elif c in ")]}":
            if depth == 0:
                args.append("".join(current).strip())
                return args, i
            depth -= 1
            current.append(c)
        elif c == "," and depth == 0:
            args.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    raise ValueError("unterminated call at %d" % start)


LITERAL = re.compile(r"""^(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')$""", re.S)


def literal(argument):
    """The text of a string literal argument, or None for anything computed."""
    match = LITERAL.match(argument)
    if not match:
        return None
    value = match.group(1) if match.group(1) is not None else match.group(2)
    return json.loads('"' + value.replace('"', '\\"').replace("\\'", "'") + '"')


def string_spans(text):
    """(start, end) of every string literal in comment-free text."""
    spans, quote, begin, i = [], None, 0, 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                spans.append((begin, i))
                quote = None
        elif c in "\"'`":
            quote, begin = c, i
        i += 1
    return spans


CALL = re.compile(r"(?<![\w.])(?:rootWindow\.)?sendAnalytics\s*\(")


def calls_in(text):
    """(line, [category, event, label] as texts or None) for every call in `text`."""
    clean = strip_comments(text)
    found = []
    spans = string_spans(clean)
    for match in CALL.finditer(clean):
        if any(a <= match.start() <= b for a, b in spans):
            continue
        before = clean[max(0, match.start() - 9):match.start()]
        if before.endswith("function "):
            continue
        args, _ = split_arguments(clean, match.end() - 1)
        line = clean.count("\n", 0, match.start()) + 1
        parts = [literal(a) if i < len(args) else None for i, a in enumerate(args[:3])]
        found.append((line, parts + [None] * (3 - len(parts)), len(args)))
    return found


def label_fits(label, allowed):
    return any(pattern == "*" or fnmatch.fnmatchcase(label, pattern) for pattern in allowed)


def problem(table, parts, count):
    """Why a call fits no row of the table, or None when it fits."""
    category, event, label = parts
    if count < 3:
        return "fewer than three arguments"
    if category is None:
        return "computed category"
    if category not in table:
        return "unknown category %r" % category
    events = table[category]
    names = [event] if event is not None else list(events)
    if event is not None and event not in events:
        return "unknown event %r of %r" % (event, category)
    if label is None:
        return None
    if any(label_fits(label, events[name]) for name in names):
        return None
    return "label %r is not one of %r %r" % (label, category, event)


def problems_in_tree(table, root):
    out, seen = [], 0
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".qml", ".js")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for line, parts, count in calls_in(text):
                seen += 1
                why = problem(table, parts, count)
                if why:
                    out.append("%s:%d: %s" % (os.path.relpath(path, root), line, why))
    return out, seen


class TheChecker(unittest.TestCase):
    """The checker itself, on calls written for it."""

    CASES = [
        ('sendAnalytics("quit", "quit", "confirmed");', None),
        ("rootWindow.sendAnalytics('chat', 'post_message', 'press_enter', text.length)", None),
        ('sendAnalytics("broadcast", "bandwith_changed", level, percentage)', None),
        ('sendAnalytics("quit", name, "dialog_shown")', None),
        ('sendAnalytics("quit", name, "dialog shown")', "label"),
        ('sendAnalytics("help_menu", "open", "Any text at all, (with) commas")', None),
        ('sendAnalytics("broadcast_info", "category_changed", ":while_broadcasting")', None),
        ('sendAnalytics("broadcast", "bandwidth_changed", "low", 40)', "unknown event"),
        ('sendAnalytics("views", "playlist", "shown")', "label"),
        ('sendAnalytics("view", "playlist", "hidden")', "unknown category"),
        ('sendAnalytics(category, "start", "attempted")', "computed category"),
        ('sendAnalytics("logout", "logout")', "fewer"),
        ('sendAnalytics("zavorivi", "upload",\n    isCanceled ? "cancelled" : "failed")', None),
        ('sendAnalytics("dev_err_tracking", "api_get_uuid", "failed") // sendAnalytics("x", "y", "z")', None),
        ('/* sendAnalytics("x", "y", "z") */ var a = "sendAnalytics(\\"x\\")";', "none"),
        ('function sendAnalytics(eventCategory, eventName, eventLabel, eventValue) {', "none"),
        ('Analytics.sendAnalytics("x", "y", "z")', "none"),
    ]

    def test_cases(self):
        table = load_table()
        for text, expected in self.CASES:
            with self.subTest(text=text):
                found = calls_in(text)
                if expected == "none":
                    self.assertEqual(found, [])
                    continue
                self.assertEqual(len(found), 1, found)
                why = problem(table, found[0][1], found[0][2])
                if expected is None:
                    self.assertIsNone(why)
                else:
                    self.assertIsNotNone(why)
                    self.assertIn(expected, why)

    def test_table_shape(self):
        table = load_table()
        for category, events in table.items():
            for name, labels in events.items():
                self.assertTrue(labels and all(isinstance(l, str) and l for l in labels), (category, name))
        with open(TABLE_PATH, encoding="utf-8") as f:
            valued = json.load(f)["_valued"]
        for row in valued:
            self.assertIn(row[1], table[row[0]], row)


class TheViews(unittest.TestCase):
    def test_every_call_is_in_the_table(self):
        problems, seen = problems_in_tree(load_table(), VIEWS_DIR)
        self.assertGreater(seen, 10, "the views send events")
        self.assertEqual(problems, [], "\n".join(problems))


if __name__ == "__main__":
    VIEWS_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
