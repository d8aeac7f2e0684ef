#!/usr/bin/env python3
"""A prototype of cyrfix-full's choice between the ways a name may have been garbled, to tune
the rule quickly before it is written in C++. Candidates are made with Python's codecs the way
the paths make them; they are scored with the committed spelling model
(src/full_repair/spelling_model.inc); names come from tools/name_corpora.py.

    python3 tools/decision_prototype.py [--split dev|test] [--names N] [--seed S]

Prints, per path, how many damaged names come back exactly (alone and within folders), and per
language how many genuine names would change.

The first rule was tuned here. The rule as cyrfix-full has it now (a margin over every other
path's reading, the check that a repair stays as it is, the marks, numbers and stray letters
beside the letters, the guesses at unzip's merged letters) is tuned in C++ on the same tuning
side of the same corpora:

    CYRFIX_CORPUS_SIDE=tuning build/test/src/full_repair/full_repair_corpus_test \
        --gtest_filter='DecisionCorpus.*'

which prints the figures without asserting them; this prototype keeps the first rule.
"""

import argparse
import collections
import itertools
import io
import os
import shutil
import subprocess
import tempfile
import zipfile
import math
import pathlib
import random
import re
import sys
import unicodedata

import name_corpora as corpora

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODEL = ROOT / "src" / "full_repair" / "spelling_model.inc"


# ---- the model --------------------------------------------------------------------------------

def load_model():
    text = MODEL.read_text(encoding="utf-8")
    letters = re.search(r'kSpellingLetters = U"([^"]*)"', text).group(1)
    symbols = int(re.search(r"kSpellingSymbols = (\d+)", text).group(1))
    scale = int(re.search(r"kSpellingScale = (\d+)", text).group(1))
    tables = []
    for m in re.finditer(r"std::array<std::uint8_t, \d+> (\w+) = \{([^}]*)\}", text):
        tables.append(bytes(int(v) for v in m.group(2).replace("\n", "").split(",") if v.strip()))
    return letters, symbols, scale, tables


LETTERS, SYMBOLS, SCALE, TABLES = load_model()
BOUNDARY = len(LETTERS)
OTHER = BOUNDARY + 1
APOSTROPHES = "'\u2019\u02bc"


def is_letter(c: str) -> bool:
    return c.isalpha()


def is_mark(c: str) -> bool:
    return unicodedata.category(c) in ("Mn", "Mc", "Me")


def is_cyrillic_letter(c: str) -> bool:
    return "\u0400" <= c <= "\u04ff" and c.isalpha()


def words(text: str) -> list[str]:
    """Maximal runs of letters (combining marks stay inside), an apostrophe between two letters
    kept inside, as the guard sees words."""
    out, cur = [], ""
    for i, c in enumerate(text):
        if is_letter(c) or (is_mark(c) and cur):
            cur += c
        elif c in APOSTROPHES and cur and i + 1 < len(text) and is_letter(text[i + 1]):
            cur += "'"
        else:
            if cur:
                out.append(cur)
            cur = ""
    if cur:
        out.append(cur)
    return out


def scored_words(text: str) -> list[str]:
    """The words that the model scores, as spelling_model.cpp reads them: camel case
    ("НовыйФайл") split, marks left out, words of one letter and words without a Cyrillic
    letter passed over."""
    out = []
    for w in words(text):
        w = "".join(c for c in w if not is_mark(c))
        start = 0
        for i in range(1, len(w)):
            if w[i].isupper() and w[i - 1].islower():
                out.append(w[start:i])
                start = i
        out.append(w[start:])
    return [w.strip("'") for w in out
            if len(w.replace("'", "")) >= 2 and any(is_cyrillic_letter(c) for c in w)]


def symbol(c: str) -> int:
    c = c.lower()
    at = LETTERS.find("е" if c == "ё" else c)
    return at if at >= 0 else OTHER


class Score:
    """The cost (bits) of a text's Cyrillic words under the best of the language tables."""
    def __init__(self, text: str):
        cyr = scored_words(text)
        self.words = len(cyr)
        self.letters = sum(len(w) for w in cyr)
        self.trigrams = sum(len(w) + 1 for w in cyr)
        self.costs = []
        for table in TABLES:
            total = 0
            for w in cyr:
                s = [BOUNDARY, BOUNDARY] + [symbol(c) for c in w] + [BOUNDARY]
                for i in range(2, len(s)):
                    total += table[(s[i - 2] * SYMBOLS + s[i - 1]) * SYMBOLS + s[i]]
            self.costs.append(total)
        self.bits = min(self.costs) / SCALE if cyr else 0.0

    @property
    def average(self) -> float:
        return self.bits / self.trigrams if self.trigrams else math.inf

    def gain(self, per_symbol: float) -> float:
        """Bits saved against letters drawn at random, per_symbol bits each."""
        return self.trigrams * per_symbol - self.bits


# ---- the paths --------------------------------------------------------------------------------

def enc_1252(s: str) -> bytes:
    out = bytearray()
    for c in s:
        try:
            out += c.encode("cp1252")
        except UnicodeEncodeError:
            if 0x80 <= ord(c) <= 0x9F:
                out.append(ord(c))
            else:
                raise
    return bytes(out)


def dec_1252(b: bytes) -> str:
    return "".join(bytes([x]).decode("cp1252", errors="strict") if x not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else chr(x) for x in b)


READERS = {
    "mac": (lambda s: s.encode("mac_roman"), lambda b: b.decode("mac_roman")),
    "437": (lambda s: s.encode("cp437"), lambda b: b.decode("cp437")),
    "850": (lambda s: s.encode("cp850"), lambda b: b.decode("cp850")),
    "maccyr": (lambda s: s.encode("mac_cyrillic"), lambda b: b.decode("mac_cyrillic")),
    "1252": (enc_1252, dec_1252),
}
WRITERS = {"866": "cp866", "1251": "cp1251", "koi8r": "koi8_r", "utf8": "utf-8"}
TEXT_PATHS = ["866>mac", "866>437", "1251>437", "utf8>437", "866>850", "1251>maccyr",
              "1251>1252", "koi8r>1252", "utf8>1252", "utf8>mac"]
RAW_PATHS = ["raw-866", "raw-1251", "raw-koi8r"]
UNZIP_PATHS = ["866>unzip", "1251>unzip", "utf8>unzip"]
PATHS = RAW_PATHS + UNZIP_PATHS + TEXT_PATHS

def measure_unzip_table() -> dict[int, bytes]:
    """What the installed unzip makes of each upper byte of a name in an archive made by MS-DOS
    (empty when unzip is missing: the unzip paths are then left out)."""
    if shutil.which("unzip") is None:
        return {}
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for b in range(0x80, 0x100):
            info = zipfile.ZipInfo(f"{b:02x}Q")
            info.create_system = 0
            z.writestr(info, b"x")
    data = buf.getvalue()
    for b in range(0x80, 0x100):  # the names' bytes, written in after zipfile's own encoding
        data = data.replace(f"{b:02x}Q".encode(), f"{b:02x}".encode() + bytes([b]))
    with tempfile.TemporaryDirectory() as d:
        pathlib.Path(d, "t.zip").write_bytes(data)
        os.mkdir(os.path.join(d, "out"))
        subprocess.run(["unzip", "-q", "../t.zip"], cwd=os.path.join(d, "out"), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return {int(n[:2], 16): n[2:] for n in os.listdir(os.fsencode(os.path.join(d, "out")))}


UNZIP_TABLE = measure_unzip_table()
if not UNZIP_TABLE:
    UNZIP_PATHS = []
    PATHS = RAW_PATHS + TEXT_PATHS
UNZIP_INVERSE: dict[int, list[int]] = collections.defaultdict(list)
for _b, _out in UNZIP_TABLE.items():
    if len(_out) == 1 and _out[0] >= 0x80:
        UNZIP_INVERSE[_out[0]].append(_b)


def writer_of(path: str) -> str:
    return WRITERS[path.split(">")[0] if ">" in path else path.split("-")[1]]


def damage(name: str, path: str):
    """The name as the path leaves it: bytes for the raw and unzip paths, str for the others;
    None when the writer's code page cannot hold the name or a byte is lost."""
    try:
        written = name.encode(writer_of(path))
    except UnicodeEncodeError:
        return None
    if path.startswith("raw-"):
        return written
    reader = path.split(">")[1]
    if reader == "unzip":
        out = bytearray()
        for b in written:
            if b < 0x80:
                out.append(b)
            else:
                t = UNZIP_TABLE[b]
                if len(t) != 1 or t[0] < 0x80 or len(UNZIP_INVERSE[t[0]]) > 1:
                    return None  # the byte is dropped, becomes ASCII or merges with another
                out += t
        return bytes(out)
    damaged = READERS[reader][1](written)
    if path == "866>mac":
        damaged = unicodedata.normalize("NFD", damaged)
    return damaged


def guard(path: str, candidate: str, converted: list[bool]) -> bool:
    if candidate in ("", ".", "..", "main", "processedFiles_utf8.json") or candidate.startswith("."):
        return False
    if "/" in candidate or "\0" in candidate or len(candidate.encode()) > 255:
        return False
    if path.startswith("utf8"):
        if any(unicodedata.category(c) == "Cc" for c in candidate):
            return False
        if not any(is_cyrillic_letter(c) for c in candidate):
            return False
    else:
        for c, conv in zip(candidate, converted):
            if conv and not (is_cyrillic_letter(c) or c == "№"):
                return False
    has_cyr_word = False
    has_latin_word = False
    for w in words(candidate):
        cyr = any(is_cyrillic_letter(c) for c in w)
        lat = any(c.isascii() and c.isalpha() for c in w)
        if cyr and lat:
            return False
        has_cyr_word |= cyr
        has_latin_word |= lat
    if has_latin_word and not has_cyr_word:
        return False
    return True


def decode_converted(data: bytes, codec: str):
    """The text of single-byte `data` and which of its characters came from upper bytes."""
    text = data.decode(codec)
    return text, [b >= 0x80 for b in data]


def candidates(name: bytes, allowed=PATHS) -> list[tuple[str, str]]:
    """(path, candidate) for every path that explains the name, after the guard."""
    out = []
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is None:
        for path in RAW_PATHS:
            if path not in allowed:
                continue
            try:
                cand, conv = decode_converted(name, writer_of(path))
            except UnicodeDecodeError:
                continue
            if guard(path, cand, conv):
                out.append((path, unicodedata.normalize("NFC", cand)))
        for path in UNZIP_PATHS:
            if path not in allowed:
                continue
            choices = []
            for b in name:
                if b < 0x80:
                    choices.append([b])
                elif UNZIP_INVERSE.get(b):
                    choices.append(UNZIP_INVERSE[b])
                else:
                    break
            else:
                for combo in itertools.islice(itertools.product(*choices), 64):
                    raw = bytes(combo)
                    try:
                        if path == "utf8>unzip":
                            cand = raw.decode("utf-8")
                            conv = [ord(c) >= 0x80 for c in cand]
                        else:
                            cand, conv = decode_converted(raw, writer_of(path))
                    except UnicodeDecodeError:
                        continue
                    if guard(path, cand, conv):
                        out.append((path, unicodedata.normalize("NFC", cand)))
        return out
    nfc = unicodedata.normalize("NFC", text)
    if nfc.isascii():
        return out
    for path in TEXT_PATHS:
        if path not in allowed:
            continue
        writer, reader = path.split(">")
        try:
            data = READERS[reader][0](nfc)
            if writer == "utf8":
                cand = data.decode("utf-8")
                conv = [ord(c) >= 0x80 for c in cand]
            else:
                cand, conv = decode_converted(data, WRITERS[writer])
        except (UnicodeEncodeError, UnicodeDecodeError):
            continue
        cand = unicodedata.normalize("NFC", cand)
        if cand != nfc and guard(path, cand, conv):
            out.append((path, cand))
    return out


# ---- the decision -----------------------------------------------------------------------------

# Tuned on the dev side of the split (tools/name_corpora.py), never on the test side.
CREDIT = 10.0         # bits credited per scored letter: gain = letters * CREDIT - cost
ACCEPT = 0.0          # a lone name changes when its best candidate gains at least this ...
ACCEPT_SHORT = 10.0   # ... or this, when the candidate has at most SHORT scored letters
SHORT = 3
VS_CYRILLIC = 4.0     # a Cyrillic name as it is must lose by this much
CASE_PENALTY = 6.0    # per Cyrillic word cased as no one types ("СаИН", "фАЙ", "лаВ")
FOLDER_ACCEPT = -10.0  # the folder's path is taken for a name when it gains at least this ...
FOLDER_YIELD = 8.0     # ... and the name's own best is not better by this much
RUSSIAN_ONLY = ("866", "koi8r")  # code pages without the Ukrainian letters (866 lacks і)


def writer_name(path: str) -> str:
    return path.split(">")[0] if ">" in path else path.split("-")[1]


def badly_cased(word: str) -> bool:
    """A word is typed in lower case, in capitals, capitalised, or in camel case."""
    segments, start = [], 0
    for i in range(1, len(word)):
        if word[i].isupper() and word[i - 1].islower():
            segments.append(word[start:i])
            start = i
    segments.append(word[start:])
    if len(segments) == 1:
        w = segments[0]
        return not (w.islower() or w.isupper() or (w[0].isupper() and (len(w) == 1 or w[1:].islower())))
    first, rest = segments[0], segments[1:]
    if not (first.islower() or (len(first) >= 2 and first[0].isupper() and first[1:].islower())):
        return True
    return any(not (len(w) >= 2 and w[0].isupper() and w[1:].islower()) for w in rest)


def case_anomalies(text: str) -> int:
    return sum(badly_cased(w.replace("'", "")) for w in words(text)
               if any(is_cyrillic_letter(c) for c in w))


def gain(text: str, russian_only: bool) -> tuple[float, int]:
    """(gain in bits, scored letters) of a text."""
    s = Score(text)
    cost = (s.costs[0] if russian_only else min(s.costs)) / SCALE
    letters = s.trigrams - s.words
    return letters * CREDIT - cost - CASE_PENALTY * case_anomalies(text), letters


class Judged:
    """One name's candidates, scored, and the name as it is when it is Cyrillic."""
    def __init__(self, name: bytes, allowed=PATHS):
        self.options = []  # (gain, letters, path, candidate), best first
        for path, cand in candidates(name, allowed):
            g, letters = gain(cand, writer_name(path) in RUSSIAN_ONLY)
            self.options.append((g, letters, path, cand))
        self.options.sort(key=lambda o: -o[0])
        self.as_is = None
        try:
            g, letters = gain(unicodedata.normalize("NFC", name.decode("utf-8")), False)
            if letters:
                self.as_is = g
        except UnicodeDecodeError:
            pass

    def beats_as_is(self, g: float) -> bool:
        return self.as_is is None or g - self.as_is >= VS_CYRILLIC

    def alone(self):
        """(candidate, path, why) for the name alone."""
        if not self.options:
            return None, None, "not damaged"
        g, letters, path, cand = self.options[0]
        if letters >= 1 and g >= (ACCEPT_SHORT if letters <= SHORT else ACCEPT) and self.beats_as_is(g):
            return cand, path, "clear"
        return None, None, "unsure"


def decide_folder(names: list[bytes], allowed=PATHS):
    """Each name's (candidate, path, why) when the names of one folder are decided together: the
    path that explains most names alone is the folder's, and it settles the names that alone are
    unsure or that another path explains hardly better."""
    judged = [Judged(n, allowed) for n in names]
    alone = [j.alone() for j in judged]
    votes = collections.Counter(path for cand, path, _ in alone if cand is not None)
    folder_path = None
    if votes:
        top = votes.most_common(2)
        if len(top) == 1 or top[1][1] < top[0][1]:
            folder_path = top[0][0]
    out = []
    for j, (cand, path, why) in zip(judged, alone):
        if folder_path is not None and path != folder_path:
            mine = [o for o in j.options if o[2] == folder_path]
            if mine:
                g, letters, p, c = mine[0]
                if (letters >= 1 and g >= FOLDER_ACCEPT and j.beats_as_is(g)
                        and (cand is None or j.options[0][0] - g < FOLDER_YIELD)):
                    out.append((c, p, "folder"))
                    continue
        out.append((cand, path, why))
    return out


# ---- the measurement --------------------------------------------------------------------------

def to_bytes(damaged) -> bytes:
    return damaged if isinstance(damaged, bytes) else damaged.encode("utf-8")


def damaged_sets(lang: str, split: str, count: int, seed: int):
    rng = random.Random(seed)
    runs = corpora.phrases(lang, split)
    out = {}
    for path in PATHS:
        names = []
        tries = 0
        while len(names) < count and tries < count * 20:
            tries += 1
            original = unicodedata.normalize("NFC", corpora.make_name(rng.choice(runs), rng))
            d = damage(original, path)
            if d is None or to_bytes(d) == original.encode():
                continue
            names.append((original, to_bytes(d)))
        out[path] = names
    return out


def measure_damaged(lang, split, count, seed, folder_size=8):
    print(f"== {lang} damaged names ({split}), {count} per path")
    sets = damaged_sets(lang, split, count, seed)
    misses = {}
    for path, names in sets.items():
        if not names:
            continue
        alone_ok = alone_n = 0
        miss = []
        for original, d in names:
            if sum(is_cyrillic_letter(c) for c in original) < 4:
                continue  # three letters or fewer: alone they are unsure by design
            alone_n += 1
            cand, p, why = Judged(d).alone()
            if cand == original:
                alone_ok += 1
            elif len(miss) < 6:
                miss.append(f"{original!r} -> {cand!r} {p} {why}")
        folder_ok = 0
        for i in range(0, len(names), folder_size):
            chunk = names[i:i + folder_size]
            for (original, _), (cand, p, why) in zip(chunk, decide_folder([d for _, d in chunk])):
                folder_ok += cand == original
        n = len(names)
        print(f"{path:12s} alone {alone_ok:5d}/{alone_n:5d} {100 * alone_ok / alone_n:7.3f}%"
              f"  in folders of {folder_size} {folder_ok:5d}/{n:5d} {100 * folder_ok / n:7.3f}%")
        misses[path] = miss
    for path, miss in misses.items():
        for m in miss:
            print(f"  {path}: {m}")


def measure_genuine(split, seed, cap):
    rng = random.Random(seed)
    total = changed = 0
    print(f"== genuine names ({split})")
    groups = []
    for dictionary, package in corpora.GENUINE_DICTIONARIES:
        words = corpora.accented_words(dictionary, split)
        if len(words) > cap:
            words = rng.sample(words, cap)
        names = []
        for w in words:
            for form in ("NFC", "NFD"):
                names.append(unicodedata.normalize(form, w))
                names.append(unicodedata.normalize(form, w.upper()) + rng.choice(corpora.EXTENSIONS))
        groups.append((package, names))
    for lang in ("ru", "uk"):
        runs = corpora.phrases(lang, split)
        names = [corpora.make_name(rng.choice(runs), rng) for _ in range(cap)]
        groups.append((f"{lang} as is", names))
    groups.append(("installed files", [n for n in corpora.installed_file_names() if not n.isascii()]))
    groups.append(("named", corpora.NAMED))
    for label, names in groups:
        ch = []
        for n in names:
            data = n.encode("utf-8", errors="surrogateescape")
            cand, p, why = Judged(data).alone()
            if cand is not None:
                ch.append(f"{n!r} -> {cand!r} {p}")
        total += len(names)
        changed += len(ch)
        print(f"{label:22s} {len(names):7d} names, {len(ch):4d} changed {ch[:8]}")
    print(f"genuine overall: {changed} of {total} changed ({1e4 * changed / max(total, 1):.2f} in 10,000)")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--split", default="dev")
    ap.add_argument("--names", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--genuine-cap", type=int, default=20000)
    ap.add_argument("--only", default="")

    args = ap.parse_args()
    if args.only in ("", "damaged"):
        measure_damaged("ru", args.split, args.names, args.seed)
        measure_damaged("uk", args.split, args.names // 2, args.seed)
    if args.only in ("", "genuine"):
        measure_genuine(args.split, args.seed, args.genuine_cap)
    return 0


if __name__ == "__main__":
    sys.exit(main())
