"""tools/collision_table.py against brute force and against real identifiers."""

import collections
import importlib.util
import math
import pathlib

import pytest

import zavrik

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("collision_table", ROOT / "tools" / "collision_table.py")
table = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(table)


def base36(value):
    digits = ""
    while True:
        value, digit = divmod(value, 36)
        digits = "0123456789abcdefghijklmnopqrstuvwxyz"[digit] + digits
        if value == 0:
            return digits


@pytest.mark.parametrize("bits", [12, 14, 16])
def test_digest_sums_match_every_digest_of_a_small_width(bits):
    # Every digest of a small width, cut as identifiers cut theirs: the same
    # sums of weights as the closed form, for every number of kept digits.
    most = len(base36(2**bits - 1))
    for kept in range(0, most + 2):
        weights = collections.Counter(base36(d)[:kept] for d in range(2**bits))
        for power in (1, 2, 3):
            assert table.digest_power_sum(kept, power, bits) == sum(w**power for w in weights.values()), (
                kept, power)


def colliding_pairs(count, length):
    texts = collections.Counter()
    zavrik.n_with_cuid(count, length).pipe(lambda text: texts.update((text,)))
    return sum(times * (times - 1) // 2 for times in texts.values())


@pytest.mark.parametrize("count, length", [(10**5, 4), (10**6, 5), (10**6, 6)])
def test_observed_collisions_match_the_table(count, length):
    p2 = table.power_sum(length, 2)
    p3 = table.power_sum(length, 3)
    expected = float(table.expected_pairs(count, length))
    # Pairs sharing one identifier are not independent; their covariance
    # is what sum(p^3) adds.
    variance = float(math.comb(count, 2) * (p2 - p2**2) + count * (count - 1) * (count - 2) * (p3 - p2**2))
    observed = colliding_pairs(count, length)
    assert abs(observed - expected) < 5 * math.sqrt(variance), (observed, expected, math.sqrt(variance))
    # The test can tell the real distribution from a uniform one.
    uniform = math.comb(count, 2) / 2 ** table.uniform_bits(length)
    assert abs(observed - uniform) > 20 * math.sqrt(variance)


@pytest.mark.parametrize(
    "length, bits, count, probability",
    [(24, 121.4, 10**15, 1.4e-7), (12, 59.4, 10**9, 0.49)],
)
def test_figures_measured_on_a_million_identifiers(length, bits, count, probability):
    # Estimated elsewhere from the texts of 10**6 real identifiers.
    assert table.collision_bits(length) == pytest.approx(bits, abs=0.1)
    assert table.collision_probability(count, length) == pytest.approx(probability, rel=0.05)


def test_short_and_whole_lengths():
    assert table.power_sum(1) == pytest.approx(1 / 26)  # the letter alone
    for length in (0, 101, 200):  # the whole digest: every text equally likely
        assert table.power_sum(length) == pytest.approx(1 / (26 * 2**512))


def test_docs_have_the_table_the_script_makes():
    readme = (ROOT / "docs" / "collisions.md").read_text()
    assert "\n".join(table.table_lines()) in readme
