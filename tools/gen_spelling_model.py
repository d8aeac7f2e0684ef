#!/usr/bin/env python3
"""Writes src/full_repair/spelling_model.inc: how Russian and Ukrainian words are spelled, as
letter trigrams, for cyrfix-full's choice between the ways a name may have been garbled.

The model is built from the word lists that Debian ships for spelling checkers: hunspell-ru
(/usr/share/hunspell/ru_RU.dic and .aff) and hunspell-uk (uk_UA). Each list holds stems with
affix flags; this script applies the suffix rules of the .aff file itself (both lists use only
SFX rules, without prefixes, continuation classes or compounding, so the expansion is a few
lines and needs no unmunch), which gives every inflected form. Every distinct form counts once,
case-folded. Bulgarian is left out: the names to restore are Russian and Ukrainian, and a third
language would only make more garbage look like a word.

Alphabet (39 symbols): the 32 Russian letters (ё counts as е: the word lists mostly write е where
ё is said, and the model never has to tell the two apart, since no two ways of garbling a name
differ in that letter alone), the Ukrainian і, є, ї, ґ, the apostrophe
inside a word (Ukrainian м'ясо), the word boundary, and one class for every other letter (a
Serbian Ђ, a Latin letter inside a Cyrillic word: what a wrong decoding gives, never a word of
the lists). Each table holds log2 P(c | a b) for every triple of symbols, with the boundary
twice before a word's first letter and once after its last, smoothed by interpolated
Kneser-Ney (trigram, bigram, unigram, then uniform over the 39 symbols, which is all that the
"other" class ever gets), and quantised to one byte: -log2 P in eighths of a bit, capped at 255.

Run by hand; the build only reads the committed output.
    python3 tools/gen_spelling_model.py
"""

import collections
import math
import pathlib
import re
import sys

HUNSPELL = pathlib.Path("/usr/share/hunspell")
OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "full_repair" / "spelling_model.inc"

LETTERS = "абвгдежзийклмнопрстуфхцчшщъыьэюяієїґ'"
BOUNDARY = len(LETTERS)
OTHER = BOUNDARY + 1
SYMBOLS = OTHER + 1
# Kneser-Ney's absolute discount, the same at each order.
DISCOUNT = 0.75
# How many times a headword counts against an inflected form.
HEADWORD_WEIGHT = 10
# -log2 P is kept in steps of 1/SCALE bit.
SCALE = 8
LANGUAGES = [("ru_RU", "hunspell-ru", "kRussianTrigrams"), ("uk_UA", "hunspell-uk", "kUkrainianTrigrams")]

APOSTROPHES = "'\u2019\u02bc"


def read_affixes(aff: pathlib.Path) -> dict[str, list[tuple[str, str, re.Pattern]]]:
    """The suffix rules of a .aff file: flag -> [(strip, add, condition)]."""
    rules: dict[str, list] = collections.defaultdict(list)
    for line in aff.read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[0] == "SFX":
            _, flag, strip, add, condition = fields[:5]
            strip = "" if strip == "0" else strip
            add = "" if add == "0" else add.split("/")[0]
            rules[flag].append((strip, add, re.compile("(?:" + condition + ")$")))
        elif fields[:1] == ["PFX"]:
            raise SystemExit(f"{aff}: prefix rules are not expanded by this script")
    return rules


def word_forms(name: str) -> dict[str, int]:
    """Every form of every word of a hunspell dictionary, case-folded, with its weight: a
    headword (the form the dictionary lists, which for most words is the one that names use:
    nominative, infinitive) counts HEADWORD_WEIGHT times, an inflected form once."""
    aff = HUNSPELL / f"{name}.aff"
    dic = HUNSPELL / f"{name}.dic"
    header = aff.read_text(encoding="utf-8").splitlines()
    if "SET UTF-8" not in header:
        raise SystemExit(f"{aff}: expected SET UTF-8")
    rules = read_affixes(aff)
    forms: dict[str, int] = {}
    lines = dic.read_text(encoding="utf-8").splitlines()[1:]  # the first line is a count
    for line in lines:
        if not line or line[0] in " \t":
            continue
        entry = re.split(r"[ \t]", line, maxsplit=1)[0]
        word, _, flags = entry.partition("/")
        forms[word.lower()] = HEADWORD_WEIGHT
        for flag in flags:
            for strip, add, condition in rules.get(flag, ()):
                if condition.search(word) and (not strip or word.endswith(strip)):
                    forms.setdefault((word[: len(word) - len(strip)] + add).lower(), 1)
    return forms


def symbol(ch: str) -> int:
    at = LETTERS.find("е" if ch == "ё" else ch)
    return at if at >= 0 else OTHER


def words_of(form: str) -> list[list[int]]:
    """The letter runs of a word form as symbols: a hyphenated form gives several words."""
    form = "".join("'" if c in APOSTROPHES else c for c in form)
    return [[symbol(c) for c in part] for part in re.split(r"[^\w']+|_|\d", form) if part.strip("'")]


def count_trigrams(forms: dict[str, int]) -> collections.Counter:
    counts: collections.Counter = collections.Counter()
    for form, weight in forms.items():
        for word in words_of(form):
            s = [BOUNDARY, BOUNDARY] + word + [BOUNDARY]
            for i in range(2, len(s)):
                counts[(s[i - 2], s[i - 1], s[i])] += weight
    return counts


def kneser_ney(counts: collections.Counter) -> list[float]:
    """P(c | a b) for every (a, b, c), interpolated Kneser-Ney over trigrams, bigrams, unigrams
    and a uniform floor."""
    d = DISCOUNT
    # Continuation counts for the lower orders.
    bigram_cont = collections.Counter()  # N1+(. b c)
    for (_, b, c) in counts:
        bigram_cont[(b, c)] += 1
    unigram_cont = collections.Counter()  # N1+(. c)
    for (_, c) in bigram_cont:
        unigram_cont[c] += 1

    total_uni = sum(unigram_cont.values())
    types_uni = len(unigram_cont)
    p_uni = [0.0] * SYMBOLS
    for c in range(SYMBOLS):
        p_uni[c] = max(unigram_cont[c] - d, 0) / total_uni + d * types_uni / total_uni / SYMBOLS

    def lower_order(counter, context_of, key_of):
        totals = collections.Counter()
        types = collections.Counter()
        for key, n in counter.items():
            totals[context_of(key)] += n
            types[context_of(key)] += 1
        return totals, types

    bi_total, bi_types = lower_order(bigram_cont, lambda k: k[0], None)
    p_bi = [[0.0] * SYMBOLS for _ in range(SYMBOLS)]
    for b in range(SYMBOLS):
        n = bi_total[b]
        for c in range(SYMBOLS):
            if n == 0:
                p_bi[b][c] = p_uni[c]
            else:
                p_bi[b][c] = max(bigram_cont[(b, c)] - d, 0) / n + d * bi_types[b] / n * p_uni[c]

    tri_total, tri_types = lower_order(counts, lambda k: (k[0], k[1]), None)
    table = [0.0] * (SYMBOLS**3)
    for a in range(SYMBOLS):
        for b in range(SYMBOLS):
            n = tri_total[(a, b)]
            for c in range(SYMBOLS):
                if n == 0:
                    p = p_bi[b][c]
                else:
                    p = max(counts[(a, b, c)] - d, 0) / n + d * tri_types[(a, b)] / n * p_bi[b][c]
                table[(a * SYMBOLS + b) * SYMBOLS + c] = p
    # Every context is a distribution over the symbols.
    for a in range(SYMBOLS):
        for b in range(SYMBOLS):
            row = table[(a * SYMBOLS + b) * SYMBOLS:(a * SYMBOLS + b + 1) * SYMBOLS]
            assert abs(sum(row) - 1) < 1e-9, (a, b, sum(row))
    return table


def quantise(table: list[float]) -> bytes:
    return bytes(min(255, round(-math.log2(p) * SCALE)) for p in table)


def emit(name: str, source: str, forms: int, data: bytes) -> list[str]:
    lines = [
        f"// -log2 P(c | a b) in 1/{SCALE} bit, index (a * {SYMBOLS} + b) * {SYMBOLS} + c; built from",
        f"// {forms} word forms of {source}.",
        f"inline constexpr std::array<std::uint8_t, {len(data)}> {name} = {{",
    ]
    for row in range(0, len(data), 20):
        lines.append("    " + ",".join(f"{v:3d}" for v in data[row:row + 20]) + ",")
    lines.append("};")
    return lines


def build(name: str) -> tuple[int, bytes]:
    forms = word_forms(name)
    return len(forms), quantise(kneser_ney(count_trigrams(forms)))


def main() -> int:
    lines = [
        f"// Generated by tools/gen_spelling_model.py (Python {sys.version.split()[0]}); do not edit.",
        "// Included inside namespace cyrfix by spelling_model.cpp and the tests.",
        "// Symbols: the letters below in this order, then the word boundary, then any other letter.",
        f'inline constexpr std::u32string_view kSpellingLetters = U"{LETTERS}";',
        f"inline constexpr std::size_t kSpellingSymbols = {SYMBOLS};",
        f"inline constexpr int kSpellingScale = {SCALE};",
        "",
    ]
    for dictionary, package, variable in LANGUAGES:
        count, data = build(dictionary)
        print(f"{dictionary}: {count} word forms")
        lines += emit(variable, f"{package} ({dictionary})", count, data)
        lines.append("")
    OUT.write_text("\n".join(lines), encoding="utf-8")
    print(f"wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
