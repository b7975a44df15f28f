"""The README's speed table and the database page quote the committed
benchmark results: every figure in them must stand in bench/results/results.md
or bench/results/postgres.md, as a cell of its own, so that a new committed
run and the pages cannot disagree unseen."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_speed_rows():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Speed\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("|")]
    return rows[2:]  # below the header and its rule


def cells_of(text):
    return {cell.strip() for line in text.splitlines() if line.startswith("|") for cell in line.split("|")}


def test_every_figure_of_the_readme_speed_table_is_in_the_committed_results():
    results = cells_of((ROOT / "bench" / "results" / "results.md").read_text())
    rows = readme_speed_rows()
    assert len(rows) == 3
    for row in rows:
        for cell in row.split("|")[2:]:
            for figure in re.findall(r"\d[\d,.]*", cell):
                assert figure in results, f"{figure} (README: {row.strip()}) is not in bench/results/results.md"


def test_every_figure_of_the_database_page_is_in_the_committed_postgres_results():
    # The measured figures: those with a decimal point, and times of four digits or more.
    page = (ROOT / "docs" / "databases.md").read_text()
    results = cells_of((ROOT / "bench" / "results" / "postgres.md").read_text())
    figures = re.findall(r"(?<![\w^.*])(\d+\.\d+|\d{4,})(?![\w^*])", page)
    assert len(figures) >= 10
    for figure in figures:
        assert figure in results, f"{figure} (docs/databases.md) is not in bench/results/postgres.md"
