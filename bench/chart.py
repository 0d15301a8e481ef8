"""The main rows of a benchmark run (bench/results.json) drawn as one PNG.

    python bench/run.py --chart [PNG] [--json FILE]      # what ./dev bench --chart runs

Each panel that the run has rows for: (a) one query against many, nanoseconds per candidate, ours
against rapidfuzz's cdist and against only taking the list in; (b) pairwise calls, nanoseconds
per call net of the loop, ours against each peer and the call-path floor; (h) the best matches
(extract) against rapidfuzz's extract and extractOne and against our batch; (i) many against many
(cdist), nanoseconds per cell; (j) Arrow arrays and pandas columns; and how much faster N threads
or workers make each of ours and the peer's cdist.

The time axes are logarithmic, so that a bar 20 times another is drawn whole beside it; every
bar is labelled with its value and, for a baseline, ours / that baseline (below 1: ours is
faster).
"""

import json
import math
from dataclasses import dataclass
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
from matplotlib.patches import Patch  # noqa: E402

OURS = "quillmatch"
OURS_COLOUR = "#0072b2"
# Baseline row names start with these; each gets one colour across the panels.
BASELINES = [
    ("rapidfuzz", "rapidfuzz", "#e69f00"),
    ("python-Levenshtein", "python-Levenshtein", "#009e73"),
    ("jellyfish", "jellyfish", "#cc79a7"),
    ("taking the list in", "taking the list in (intake only)", "#999999"),
    ("call floor", "call-path floor (a function of our flags that reads both strings)", "#d0d0d0"),
    ("our batch", "quillmatch's batch (what extract replaces)", "#56b4e9"),
]


def colour_of(name: str) -> str:
    for prefix, _, colour in BASELINES:
        if name.startswith(prefix):
            return colour
    return OURS_COLOUR if name.startswith(OURS) else "#555555"


@dataclass
class Bar:
    label: str  # what the bar is, shown on the axis
    value: float  # in the panel's unit
    source: str  # quillmatch or a baseline's name, which chooses the colour
    ratio: float | None = None  # ours / this bar, for a baseline


def shown(value: float, unit: str) -> str:
    if value >= 100:
        return f"{value:,.0f} {unit}"
    if value >= 10:
        return f"{value:.1f} {unit}"
    return f"{value:.2f} {unit}"


def bar_panel(axes, groups: list[tuple[str, list[Bar]]], unit: str) -> None:
    """Horizontal bars on a logarithmic axis, one block per group, each bar labelled with its
    value and, for a baseline, ours / it."""
    positions, labels, ticks, tick_labels = [], [], [], []
    y = 0.0
    for group, bars in groups:
        start = y
        for bar in bars:
            positions.append((y, bar))
            labels.append(bar.label)
            y += 1
        ticks.append((start + y - 1) / 2)
        tick_labels.append(group)
        y += 0.8
    values = [bar.value for _, bar in positions if bar.value > 0]
    low, high = min(values), max(values)
    left = 10 ** math.floor(math.log10(low / 2))
    for at, bar in positions:
        axes.barh(at, bar.value - left, left=left, height=0.8, color=colour_of(bar.source))
        text = shown(bar.value, unit) + ("" if bar.ratio is None else f"  (ours / this: {bar.ratio:.2f})")
        axes.annotate(f"{bar.label}: {text}", (bar.value, at), xytext=(3, 0), textcoords="offset points",
                      va="center", fontsize=7)
    axes.set_xscale("log")
    axes.set_xlim(left, high * 40)  # room for the labels right of the longest bar
    axes.set_yticks(ticks, tick_labels, fontsize=8)
    axes.invert_yaxis()
    axes.set_xlabel(f"{unit}, logarithmic axis", fontsize=8)
    axes.grid(axis="x", which="major", alpha=0.3)
    axes.set_axisbelow(True)


def measures_of(rows: list[dict]) -> list[str]:
    return list(dict.fromkeys(row["measure"] for row in rows))


def short_baseline(name: str) -> str:
    return (name.replace("rapidfuzz.process.", "rapidfuzz ").replace("rapidfuzz.distance.", "rapidfuzz ")
            .replace(" (_ingest_borrow_and_deref)", ""))


class Panels:
    """The panels a results file has rows for, in order: (title, draw)."""

    def __init__(self, data: dict) -> None:
        self.rows, self.sizes = data["rows"], data["sizes"]
        self.panels: list[tuple[str, object]] = []

    def case(self, name: str) -> list[dict]:
        return [row for row in self.rows if row["case"] == name and "baseline" in row]

    def starting(self, prefix: str) -> list[dict]:
        return [row for row in self.rows if row["case"].startswith(prefix) and "baseline" in row]

    def add(self, title: str, groups: list[tuple[str, list[Bar]]], unit: str) -> None:
        if groups:
            self.panels.append((title, lambda axes: bar_panel(axes, groups, unit)))

    def one_against_many(self) -> None:
        for label in ("short ASCII words", "non-ASCII names", "short names"):
            name = f"(a) {label}"
            rows, count = self.case(name), self.sizes.get(name)
            if not rows or not count:
                continue
            groups = []
            for measure in measures_of(rows):
                mine = [row for row in rows if row["measure"] == measure]
                bars = [Bar(OURS, mine[0]["ours"] / count * 1e9, OURS)]
                bars += [Bar(short_baseline(row["baseline_name"]), row["baseline"] / count * 1e9, row["baseline_name"],
                             row["ratio"]) for row in mine]
                groups.append((measure, bars))
            self.add(f"{name}: one query against {count:,}, ns per candidate", groups, "ns")

    def pairwise(self) -> None:
        for label in ("short ASCII words", "non-ASCII names", "non-ASCII names, freshly made strings", "short names"):
            rows = self.case(f"(b) {label}")
            above = {row["measure"]: row for row in self.case(f"(b) {label}, above the call floor")}
            groups = []
            for measure in measures_of(rows):
                mine = [row for row in rows if row["measure"] == measure]
                bars = [Bar(OURS, mine[0]["ours"] * 1e9, OURS)]
                bars += [Bar(row["baseline_name"].split()[0], row["baseline"] * 1e9, row["baseline_name"], row["ratio"])
                         for row in mine]
                if measure in above:
                    floor = mine[0]["ours"] - above[measure]["ours"]
                    bars.append(Bar("call floor", floor * 1e9, "call floor"))
                groups.append((measure, bars))
            self.add(f"(b) {label}: pairwise calls, ns per call (net of the loop)", groups, "ns")

    def extract(self) -> None:
        for label in ("short ASCII words", "non-ASCII names"):
            groups = []
            for variant in ("limit=10", "limit=1", "limit=None, cutoff"):
                rows = self.case(f"(h) {label}, {variant}")
                batch = {row["measure"]: row for row in self.case(f"(h) {label}, {variant}, against our batch")}
                for row in rows:
                    bars = [Bar(OURS, row["ours"] * 1e3, OURS),
                            Bar(short_baseline(row["baseline_name"]), row["baseline"] * 1e3, row["baseline_name"],
                                row["ratio"])]
                    if variant == "limit=10" and row["measure"] in batch:
                        mine = batch[row["measure"]]
                        bars.append(Bar("our batch", mine["baseline"] * 1e3, "our batch", mine["ratio"]))
                    groups.append((f"{row['measure']}\n{variant}", bars))
            count = next((row.get("count") for row in self.starting(f"(h) {label}")), None)
            among = f" among {count:,}" if count else ""
            self.add(f"(h) {label}: the best matches{among}, ms per call", groups, "ms")

    def many_against_many(self) -> None:
        for label in ("short ASCII words", "non-ASCII names"):
            rows = [row for row in self.starting(f"(i) {label}, ") if "against workers=1" not in row["case"]]
            groups = []
            for row in rows:
                cells = row.get("count") or 1
                variant = row["case"].split(", ", 1)[1]
                groups.append((f"{row['measure']}\n{variant}",
                               [Bar(OURS, row["ours"] / cells * 1e9, OURS),
                                Bar(short_baseline(row["baseline_name"]), row["baseline"] / cells * 1e9,
                                    row["baseline_name"], row["ratio"])]))
            self.add(f"(i) {label}: many against many (cdist), ns per cell", groups, "ns")

    def arrow(self) -> None:
        lists = {row["measure"]: row for row in self.case("(j) batch over an Arrow array, against the list")}
        series = {row["measure"]: row for row in self.case("(j) batch over a pandas Series")}
        groups = []
        for measure, row in lists.items():
            bars = [Bar("ours, Arrow array", row["ours"] * 1e3, OURS),
                    Bar("ours, list", row["baseline"] * 1e3, OURS)]
            if measure in series:
                other = series[measure]
                bars += [Bar("ours, pandas Series", other["ours"] * 1e3, OURS),
                         Bar("rapidfuzz cdist, Series", other["baseline"] * 1e3, other["baseline_name"], other["ratio"])]
            groups.append((measure, bars))
        count = next((row.get("count") for row in lists.values()), None)
        self.add(f"(j) one query against {count:,} words in columns, ms per call" if count else "(j) columns",
                 groups, "ms")


THREAD_KINDS = {
    "(d)": "(d) one query: chunks on N threads, cdist on N workers",
    "(h)": "(h) extract, limit=10, on N workers",
    "(i)": "(i) cdist on N workers",
    "(j)": "(j) extract, limit=10, over an Arrow array on N workers",
}


def speedups(rows: list[dict]) -> dict[str, dict[str, list[tuple[int, float]]]]:
    """Per kind of row ((d), (h), (i), (j)), per line (ours or the peer, per list and measure):
    (N, time on 1 / time on N)."""
    times: dict[tuple[str, str], dict[int, tuple[float, float]]] = {}  # (d): ours and cdist on N
    ratios: dict[tuple[str, str], dict[int, float]] = {}  # the others: ours on N / ours on 1
    for row in rows:
        case = row["case"]
        if case.startswith("(d)") and "baseline" in row:
            threads = int(case.rsplit(", ", 1)[1].split()[0])
            times.setdefault(("(d)", row["measure"]), {})[threads] = (row["ours"], row["baseline"])
        elif case[:3] in THREAD_KINDS and "against workers=1" in case:
            workers = int(case.split("workers=")[1].split()[0])
            line = row["measure"] if case[:3] != "(i)" else f"{case.split(', ')[0][4:]}, {row['measure']}"
            ratios.setdefault((case[:3], line), {1: 1.0})[workers] = row["ratio"]
    kinds: dict[str, dict[str, list[tuple[int, float]]]] = {}
    for (kind, measure), points in times.items():
        if 1 in points and len(points) > 1:
            ours_one, peer_one = points[1]
            lines = kinds.setdefault(kind, {})
            lines[f"{OURS}, {measure}"] = [(n, ours_one / ours) for n, (ours, _) in sorted(points.items())]
            lines[f"rapidfuzz cdist, {measure}"] = [(n, peer_one / peer) for n, (_, peer) in sorted(points.items())]
    for (kind, line), points in ratios.items():
        if len(points) > 1:
            kinds.setdefault(kind, {})[f"{OURS}, {line}"] = [(n, 1 / ratio) for n, ratio in sorted(points.items())]
    return kinds


def threads_panel(axes, series: dict[str, list[tuple[int, float]]]) -> None:
    """Time on one thread over time on N, on logarithmic axes, with the line of N times as fast."""
    top = max(n for points in series.values() for n, _ in points)
    axes.plot([1, top], [1, top], color="#bbbbbb", linestyle=":", label="N times as fast")
    markers = "os^Dv<>ph*"
    for index, (name, points) in enumerate(series.items()):
        peer = name.startswith("rapidfuzz")
        xs, ys = zip(*points)
        line, = axes.plot(xs, ys, marker=markers[index % len(markers)], label=name, markersize=4,
                          linestyle="--" if peer else "-")
        axes.annotate(f"{ys[-1]:.1f}×", (xs[-1], ys[-1]), xytext=(4, 0), textcoords="offset points", fontsize=7,
                      va="center", color=line.get_color())
    axes.set_xscale("log", base=2)
    axes.set_yscale("log", base=2)
    ticks = sorted({n for points in series.values() for n, _ in points})
    axes.set_xticks(ticks, [str(n) for n in ticks])
    values = [y for points in series.values() for _, y in points]
    levels = [2.0 ** k for k in range(math.floor(math.log2(min(values))), math.ceil(math.log2(max(top, *values))) + 1)]
    axes.set_yticks(levels, [f"{level:g}" for level in levels])
    axes.set_xlim(ticks[0] / 1.1, top * 1.4)
    axes.set_xlabel("threads or workers, N (logarithmic axis)", fontsize=8)
    axes.set_ylabel("time on 1 / time on N (logarithmic axis)", fontsize=8)
    axes.grid(alpha=0.3)
    axes.legend(fontsize=7, loc="upper left")


def legend_handles() -> list:
    return [Patch(color=OURS_COLOUR, label=OURS)] + [Patch(color=colour, label=label) for _, label, colour in BASELINES]


def render(results: Path, png: Path) -> None:
    data = json.loads(results.read_text(encoding="utf-8"))
    panels = Panels(data)
    panels.one_against_many()
    panels.pairwise()
    panels.extract()
    panels.many_against_many()
    panels.arrow()
    for kind, series in speedups(data["rows"]).items():
        panels.panels.append((f"{THREAD_KINDS[kind]}: how much faster than on one",
                              lambda axes, series=series: threads_panel(axes, series)))
    if not panels.panels:
        raise SystemExit(f"{results} holds none of the rows that the chart draws (cases a, b, d, h, i, j)")

    columns = 2
    grid_rows = (len(panels.panels) + columns - 1) // columns
    figure = plt.figure(figsize=(16, 4.6 * grid_rows), layout="constrained")
    grid = figure.add_gridspec(grid_rows, columns)
    for index, (title, draw) in enumerate(panels.panels):
        axes = figure.add_subplot(grid[index // columns, index % columns])
        draw(axes)
        axes.set_title(title, fontsize=10)
    figure.legend(handles=legend_handles(), loc="outside lower center", ncols=4, fontsize=9, frameon=False)
    figure.suptitle(f"{data['header'][0]}: shorter is faster; beside a baseline's bar, ours / that bar\n"
                    f"{data['header'][1]}; {data['header'][2]}", fontsize=10)
    figure.savefig(png, dpi=90)
    plt.close(figure)
