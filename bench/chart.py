"""The main rows of a benchmark run (bench/results.json) drawn as one PNG.

    python bench/run.py --chart [PNG] [--json FILE]      # what ./dev bench --chart runs

Panels: (a) nanoseconds per candidate of one batch call, ours against rapidfuzz's cdist and
against only taking the list in; (b) nanoseconds per pairwise call, ours against each peer;
(d) milliseconds per query on N threads against cdist with N workers. Above each bar of a
baseline stands ours / baseline, so that a figure below 1 is a row where ours is faster.
"""

import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

OURS = "quillmatch"
# Baseline row names start with these; each gets one colour across the panels.
BASELINES = [
    ("rapidfuzz", "rapidfuzz", "#e69f00"),
    ("python-Levenshtein", "python-Levenshtein", "#009e73"),
    ("jellyfish", "jellyfish", "#cc79a7"),
    ("taking the list in", "taking the list in (intake only)", "#999999"),
]
OURS_COLOUR = "#0072b2"
OFF_THE_SCALE = 4.0  # a bar this many times ours or more is cut at the top of its panel


def baseline_of(name: str) -> tuple[str, str]:
    for prefix, label, colour in BASELINES:
        if name.startswith(prefix):
            return label, colour
    return name, "#555555"


def grouped_bars(axes, rows: list[dict], scale) -> None:
    """One group per measure: our bar, then one bar per baseline with the ratio above it. A bar
    more than OFF_THE_SCALE times ours is cut at the top of the panel and says its height."""
    measures = list(dict.fromkeys(row["measure"] for row in rows))
    baselines = list(dict.fromkeys(baseline_of(row["baseline_name"])[0] for row in rows))
    width = 0.8 / (1 + len(baselines))
    ours = {measure: scale(mine, mine["ours"]) for measure in measures
            for mine in [next(row for row in rows if row["measure"] == measure)]}
    shown = [scale(row, row["baseline"]) for row in rows if scale(row, row["baseline"]) <= OFF_THE_SCALE * ours[row["measure"]]]
    top = 1.15 * max([*ours.values(), *shown])
    for group, measure in enumerate(measures):
        axes.bar(group, ours[measure], width, color=OURS_COLOUR)
        for row in (row for row in rows if row["measure"] == measure):
            label, colour = baseline_of(row["baseline_name"])
            x = group + width * (1 + baselines.index(label))
            height = scale(row, row["baseline"])
            text = f"{row['ratio']:.2f}"
            if height > top:
                text = f"{height:,.0f}\n{text}"
                height = top * 0.97
            axes.bar(x, height, width, color=colour)
            axes.annotate(text, (x, height), ha="center", va="bottom", fontsize=8,
                          xytext=(0, 2), textcoords="offset points")
    axes.set_ylim(0, top * 1.12)
    axes.set_xticks([group + width * len(baselines) / 2 for group in range(len(measures))], measures)
    axes.grid(axis="y", alpha=0.3)
    axes.set_axisbelow(True)


def per_candidate(sizes: dict[str, int], case: str):
    return lambda row, seconds: seconds / sizes[case] * 1e9


def per_call(row: dict, seconds: float) -> float:
    return seconds * 1e9


def threads_panel(axes, rows: list[dict]) -> None:
    """Per measure, ours and cdist side by side for each thread count."""
    labels, ours, theirs, ratios = [], [], [], []
    for row in rows:
        labels.append(f"{row['case'].rsplit(', ', 1)[1]}\n{row['measure']}")
        ours.append(row["ours"] * 1e3)
        theirs.append(row["baseline"] * 1e3)
        ratios.append(row["ratio"])
    positions = range(len(rows))
    axes.bar([x - 0.2 for x in positions], ours, 0.4, color=OURS_COLOUR)
    bars = axes.bar([x + 0.2 for x in positions], theirs, 0.4, color=baseline_of("rapidfuzz")[1])
    for bar, ratio in zip(bars, ratios):
        axes.annotate(f"{ratio:.2f}", (bar.get_x() + bar.get_width() / 2, bar.get_height()), ha="center",
                      va="bottom", fontsize=8, xytext=(0, 2), textcoords="offset points")
    axes.set_xticks(list(positions), labels, fontsize=8)
    axes.set_ylabel("ms per query")
    axes.set_ylim(0, 1.12 * max(*ours, *theirs))
    axes.grid(axis="y", alpha=0.3)
    axes.set_axisbelow(True)


def legend_handles() -> list:
    from matplotlib.patches import Patch

    return [Patch(color=OURS_COLOUR, label=f"{OURS} (in (d): chunks on N threads)")] + [
        Patch(color=colour, label=label + (" (in (d): cdist, N workers)" if prefix == "rapidfuzz" else ""))
        for prefix, label, colour in BASELINES
    ]


def render(results: Path, png: Path) -> None:
    data = json.loads(results.read_text(encoding="utf-8"))
    rows, sizes = data["rows"], data["sizes"]

    def case(name: str) -> list[dict]:
        return [row for row in rows if row["case"] == name]

    panels = []
    for name in ("(a) short ASCII words", "(a) non-ASCII names"):
        if case(name):
            panels.append((f"{name}: one query against {sizes[name]:,}, ns per candidate",
                           lambda axes, name=name: grouped_bars(axes, case(name), per_candidate(sizes, name))))
    for name in ("(b) short ASCII words", "(b) non-ASCII names"):
        if case(name):
            panels.append((f"{name}: pairwise calls, ns per call (net of the loop)",
                           lambda axes, name=name: grouped_bars(axes, case(name), per_call)))
    threads = [row for row in rows if row["case"].startswith("(d)")]
    if not panels and not threads:
        raise SystemExit(f"{results} holds none of the rows that the chart draws (cases a, b, d)")

    columns = 2
    grid_rows = (len(panels) + columns - 1) // columns + (1 if threads else 0)
    figure = plt.figure(figsize=(13, 4.2 * grid_rows), layout="constrained")
    grid = figure.add_gridspec(grid_rows, columns)
    for index, (title, draw) in enumerate(panels):
        axes = figure.add_subplot(grid[index // columns, index % columns])
        draw(axes)
        axes.set_title(title, fontsize=10)
    if threads:
        axes = figure.add_subplot(grid[grid_rows - 1, :])
        threads_panel(axes, threads)
        axes.set_title(f"(d) one query against {sizes['(a) short ASCII words']:,} short ASCII words on N threads",
                       fontsize=10)
    figure.legend(handles=legend_handles(), loc="outside lower center", ncols=len(BASELINES) + 1, fontsize=9,
                  frameon=False)
    figure.suptitle(f"{data['header'][0]}: lower is faster; the figure above a bar is ours / that bar\n"
                    f"{data['header'][1]}; {data['header'][2]}", fontsize=10)
    figure.savefig(png, dpi=100)
    plt.close(figure)
