"""Heavy but honest entries, as real dictionaries hold them: large tables, long runs of
paragraphs, a drawing of many paths. Shared by the end-to-end tests (test_heavy_entries.py) and
the benchmark that measures them against a bare WebKitGTK floor (bench/heavy_entries_bench.py).

Every record is made from its size alone, so each run builds the same bytes. The last row,
paragraph or line of a record carries the class "last": a test scrolls to it and reads where
it lies.

    case = CASES["tables-20x250k"]
    case.dicts()     # the FixtureDicts of the case, each holding case.word
    case.records()   # the record HTML of each dictionary, in group order
"""

from dataclasses import dataclass
from typing import Callable

from quillory_e2e import FixtureDict

KB = 1000
MB = 1000 * KB

# Filler text of a table cell or a paragraph: ideographs and a little Latin, as a dictionary's
# definitions are.
GLOSS = "释义：常用于书面语，表示事物的性质、状态或者动作的程度，亦作 example usage"


def pieces(size, piece, last):
    """piece(n) for n = 1, 2, ... until about `size` bytes of HTML, the last one's `last` tag
    given the class "last"."""
    out = []
    total = 0
    while total < size:
        out.append(piece(len(out) + 1))
        total += len(out[-1].encode())
    out[-1] = out[-1].replace(last, last[:-1] + " class='last'>", 1)
    return "".join(out)


def table(size):
    """A table of three columns, about `size` bytes of HTML."""
    head = "<table border='1' style='border-collapse:collapse'><tr><th>序号</th><th>词语</th><th>释义</th></tr>"
    rows = pieces(size - len(head.encode()),
                  lambda n: f"<tr><td>{n}</td><td>词语{n}</td><td>{GLOSS[:10 + n % 20]}</td></tr>", "<tr>")
    return head + rows + "</table>"


def paragraphs(size):
    """Numbered paragraphs, about `size` bytes of HTML."""
    return pieces(size, lambda n: f"<p>第 {n} 段。{GLOSS}；{GLOSS[:n % 30]}</p>", "<p>")


def drawing(paths):
    """An inline SVG of `paths` short strokes on a grid, and a line of text after it."""
    side = 250
    strokes = []
    for n in range(paths):
        x, y = (n % side) * 4, (n // side) * 4
        strokes.append(f"<path d='M{x} {y}l3 {n % 4}' stroke='#{n % 4096:03x}'/>")
    return (f"<svg xmlns='http://www.w3.org/2000/svg' width='{side * 4}' height='{(paths // side + 1) * 4}'>"
            + "".join(strokes) + "</svg><p class='last'>图的末尾。</p>")


@dataclass(frozen=True)
class HeavyCase:
    """One heavy case: `count` dictionaries whose entry for `word` is `record()`."""
    name: str
    word: str
    count: int
    record: Callable[[], str]

    def records(self):
        html = self.record()
        return [html] * self.count

    def dicts(self):
        html = self.record()
        return [FixtureDict(f"{self.name}-{i + 1:02d}.mdx", [(self.word, html)]) for i in range(self.count)]


CASES = {case.name: case for case in (
    HeavyCase("tables-20x250k", "常用", 20, lambda: table(250 * KB)),
    HeavyCase("tables-50x100k", "常见", 50, lambda: table(100 * KB)),
    HeavyCase("table-8m", "大表", 1, lambda: table(8 * MB)),
    HeavyCase("paragraphs-20m", "长文", 1, lambda: paragraphs(20 * MB)),
    HeavyCase("svg-50000", "图形", 1, lambda: drawing(50000)),
)}
