"""How likely a collision is among N identifiers of a given len, computed exactly.

    python tools/collision_table.py

An identifier of len L is one letter, drawn uniformly from 26, followed by
the leading L - 1 base-36 digits of a 512-bit digest, read as an integer
with no leading zeros (len 1 is the letter alone; a digest with fewer
digits than that gives its whole text, and len 0 or above 100 always does).
The digest is taken as a uniform 512-bit integer. Its text is then far from
uniform: 2^512 is about 1.13 * 36^99, so a digest has 100 digits only when
it starts with "1" and a second digit of at most 4, and those 100-digit
values crowd into few prefixes. The second character of an identifier is
"1" with probability about 0.14 and never "0", and the next is tied to it.

So the probabilities p_i of the identifier texts are worked out exactly,
with integers, and from them sum(p_i^2), the chance that two identifiers
are equal. Its -log2 is the bits that count against collisions, shown
beside the log2 of the number of texts of that length (what a uniform
identifier would give).

Among N identifiers the expected number of equal pairs is exactly
E = N (N - 1) / 2 * sum(p_i^2), and it bounds the chance of any collision
from above. The table shows P(any collision) ~ 1 - exp(-E), the Poisson
approximation (accurate here, where every p_i is tiny beside 1 / N; for
small E it is E itself), computed as -expm1(-E) so that small
probabilities keep their digits.
"""

from __future__ import annotations

import argparse
import math
from fractions import Fraction

DIGEST_BITS = 512
BASE = 36
LETTERS = 26
LENS = (8, 10, 12, 16, 24, 32)
COUNTS = (10**6, 10**9, 10**12, 10**15)


def digit_count(value: int) -> int:
    """Base-36 digits of value (at least one)."""
    digits = 1
    while value >= BASE**digits:
        digits += 1
    return digits


def digest_power_sum(kept: int, power: int, digest_bits: int = DIGEST_BITS) -> int:
    """Sum over the distinct digest texts of (how many digests give it) ** power.

    A text is the leading `kept` digits of the digest, or all of them when it
    has no more than that. Dividing by 2^(digest_bits * power) gives the sum
    of the texts' probabilities to that power.
    """
    whole = 2**digest_bits
    most = digit_count(whole - 1)  # the digit count of the longest digests
    if kept == 0:
        return whole**power  # one text, the empty one
    if kept >= most:
        return whole  # every digest its own text, each of weight 1
    # A prefix P of `kept` digits, 36^(kept-1) <= P < 36^kept, is the start
    # of the digests of d digits in [P * 36^(d-kept), (P+1) * 36^(d-kept)),
    # 36^(d-kept) of them for every d below `most`, since all those are
    # below 2^digest_bits. Of the `most`-digit ones, in blocks of
    # 36^(most-kept), only those below 2^digest_bits exist: whole blocks for
    # prefixes below `full`, `rest` of one for the prefix `full`, none above.
    lowest = BASE ** (kept - 1)
    shorter = sum(BASE**j for j in range(most - kept))  # digests of fewer digits
    block = BASE ** (most - kept)
    full, rest = divmod(whole, block)
    prefixes = [
        (full - lowest, shorter + block),
        (1, shorter + rest),
        (BASE**kept - full - 1, shorter),
        # Digests of fewer than `kept` digits: each its own text.
        (lowest, 1),
    ]
    assert sum(times * weight for times, weight in prefixes) == whole
    return sum(times * weight**power for times, weight in prefixes)


def digest_digits_kept(length: int) -> int:
    """The digest digits an identifier of this len keeps (len 0: all of them)."""
    return (length - 1) % 2**16


def power_sum(length: int, power: int = 2, digest_bits: int = DIGEST_BITS) -> Fraction:
    """sum(p_i ** power) over the identifier texts of this len."""
    digest = digest_power_sum(digest_digits_kept(length), power, digest_bits)
    # The letter is independent of the digest and uniform.
    return Fraction(digest, LETTERS ** (power - 1) * 2 ** (digest_bits * power))


def collision_bits(length: int) -> float:
    """-log2 of the chance that two identifiers of this len are equal."""
    p2 = power_sum(length)
    return math.log2(p2.denominator) - math.log2(p2.numerator)


def uniform_bits(length: int) -> float:
    """log2 of the number of texts of this len: what a uniform identifier gives."""
    return math.log2(LETTERS) + (length - 1) * math.log2(BASE)


def expected_pairs(count: int, length: int) -> Fraction:
    """The exact expected number of equal pairs among count identifiers."""
    return Fraction(count * (count - 1), 2) * power_sum(length)


def collision_probability(count: int, length: int) -> float:
    """P(any two of count identifiers are equal), by the Poisson approximation."""
    return -math.expm1(-float(expected_pairs(count, length)))


def format_probability(p: float) -> str:
    if p >= 0.9995:
        return "≈ 1"
    if p >= 0.01:
        return f"{p:.3f}"
    mantissa, exponent = f"{p:.1e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def table_lines(lens=LENS, counts=COUNTS) -> list[str]:
    """The table as Markdown lines."""
    header = "| len | bits | bits if uniform | " + " | ".join(
        f"N = 10^{round(math.log10(count))}" for count in counts) + " |"
    lines = [header, "|" + "---|" * (3 + len(counts))]
    for length in lens:
        cells = [str(length), f"{collision_bits(length):.1f}", f"{uniform_bits(length):.1f}"]
        cells += [format_probability(collision_probability(count, length)) for count in counts]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def leading_one_probability(digest_bits: int = DIGEST_BITS) -> Fraction:
    """P(the digest text starts with "1"): the identifier's second character."""
    whole = 2**digest_bits
    most = digit_count(whole - 1)
    shorter = sum(BASE ** (digits - 1) for digits in range(1, most))
    return Fraction(shorter + whole - BASE ** (most - 1), whole)


def summary_lines(lens=LENS) -> list[str]:
    costs = [uniform_bits(length) - collision_bits(length) for length in lens]
    return [
        f'second character "1" with probability {float(leading_one_probability()):.4f}',
        f"bits lost against a uniform text of the same length: {min(costs):.2f} to {max(costs):.2f}"
        f" ({2 ** min(costs):.2f} to {2 ** max(costs):.2f} times as many collisions)",
    ]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.parse_args(argv)
    print("\n".join(table_lines()))
    print()
    print("\n".join(summary_lines()))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
