"""Seeded random small trees for tests that run cyrfix (or a program sharing its walk) on real
folders, and the tools to compare them before and after.

A generated work folder holds two folders:

  tree/     what the program walks: damaged names and names that clash once repaired (two
            entries that repair to one name; an entry whose repaired name is taken by a file,
            a folder, a hard link of the entry itself), "_" names, hard links, symbolic links
            to files and folders inside and outside the tree, dangling links and link loops,
            FIFOs, names that are not valid UTF-8, names that repair to a hidden name or to
            "main" (next to the real one), lists present (compact, hand-formatted, null, empty,
            damaged) and odd entries under the list's name (a symbolic link, a FIFO, a
            folder), and now and then names at the length limit whose "_" chain runs past it;
  outside/  what the tree's links lead to. Nothing in it may ever change.

Every regular file gets content of its own, so that "nothing lost, nothing duplicated" can be
told from contents. Each tree is built from its own random generator, seeded from the run's
seed and the tree's index, so one tree is replayed without building the others.

Used by property_test.py (invariants of one run), preview_diff_test.py (a preview on one copy
against a real run on another) and full_property_test.py. The last two hand a share of the
trees to nobody, with restrictive bits here and there (restrict), and run them as nobody.
With `full` (full_property_test.py) the tree also holds what cyrfix-full meets: Russian and
Ukrainian names damaged through every garble path (raw bytes and unzip's bytes too, where the
file system takes them), folders whose names all came one way as out of one archive, genuine
names of many languages, names that cyrfix repaired in part; those random numbers are drawn
only for `full`, so cyrfix's trees stay as they were.
"""

import collections
import dataclasses
import json
import os
import random
import re
import stat
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from damaged_names import WORDS, damage  # noqa: E402
from garble_paths import PATHS as GARBLE_PATHS, garble  # noqa: E402

LIST = b"processedFiles_utf8.json"
NAME_MAX = 255

# --- Name repair, as the tool does it, to know what the generator plants -------------------

SKIPPED_MARKS = {0x0308, 0x0301, 0x0302, 0x0300, 0x0306, 0x0327, 0x0303, 0x030A}
REPLACEMENTS = {
    (0x41, 0x0308): "А", (0x41, 0x0301): "ч", (0x41, 0x0302): "х", (0x43, 0x0327): "в",
    (0x45, 0x0300): "щ", (0x45, 0x0308): "ш", (0x45, 0x0302): "ц", (0x49, 0x0308): "ь",
    (0x49, 0x0302): "ы", (0x4F, 0x0302): "я", (0x55, 0x0302): "є", (0x61, 0x0308): "К",
    (0x61, 0x0303): "Л", (0x61, 0x0301): "З", (0x61, 0x030A): "М", (0x63, 0x0327): "Н",
    (0x65, 0x0300): "П", (0x65, 0x0308): "С", (0x65, 0x0302): "Р", (0x69, 0x0301): "Т",
    (0x75, 0x0308): "Я", (0x0413, 0x0301): "о", (0x0438, 0x0306): "й", (0x0443, 0x0301): "п",
}
BASES = {base for base, _ in REPLACEMENTS}


def _decode_one(b: bytes, i: int):
    """(code point, length) of the character at b[i]; a byte that does not begin a complete
    well-formed sequence is U+FFFD of length 1."""
    lead = b[i]
    n = 1 if lead < 0x80 else 2 if 0xC2 <= lead <= 0xDF else 3 if 0xE0 <= lead <= 0xEF else \
        4 if 0xF0 <= lead <= 0xF4 else 0
    if n:
        try:
            return ord(b[i:i + n].decode("utf-8")), n
        except UnicodeDecodeError:
            pass
    return 0xFFFD, 1


def repair(name: bytes) -> bytes:
    """The repaired form of a name: listed pairs become one Cyrillic letter, the eight marks
    are dropped, every other character is kept (a bad byte becomes U+FFFD)."""
    out, i = [], 0
    while i < len(name):
        k, size = _decode_one(name, i)
        if k in SKIPPED_MARKS:
            i += size
            continue
        if k in BASES:
            nxt = _decode_one(name, i + size)[0] if i + size < len(name) else 0xFFFD
            out.append(REPLACEMENTS.get((k, nxt), chr(k)))
        else:
            out.append(chr(k))
        i += size
    return "".join(out).encode()


def is_utf8(name: bytes) -> bool:
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def keeps_name(name: bytes) -> bool:
    """Whether the walk leaves an entry under its own name: its name needs no repair, or is
    one the walk passes over (hidden, "main", the list's), or is not valid UTF-8, or repairs to
    a name that cannot be given (empty, ".", "..") or that the walk would pass over (hidden,
    "main", the list's own name: renaming to it would plant an entry the walk never looks at)."""
    if not is_utf8(name):
        return True
    r = repair(name)
    return r == name or r in (b"", b".", b"..", b"main", LIST) or r.startswith(b".")


# --- The full repair of cyrfix-full, to know what the generator plants and to tell -----
# --- whether an error names a name that a rename or merge would really produce -----------

# Mac OS Roman's characters above 0x7F, each with its byte.
MAC_ROMAN_HIGH = {bytes([b]).decode("mac_roman"): b for b in range(0x80, 0x100)}


def full_repair(name: bytes):
    """cyrfix-full's repaired form of a name, or None when it leaves the name alone: valid
    UTF-8; after NFC only ASCII and Mac OS Roman's upper half, at least one of the latter; each
    of those read back as code page 866 is a Cyrillic letter or the numero sign; no word (run
    of letters) mixes Latin and Cyrillic; a result with any letter holds a Cyrillic word of two
    letters or more; not empty, ".", ".." or the list's name, and not the name itself; and (the
    walk's gate) no longer than NAME_MAX bytes, not hidden and not "main"."""
    try:
        text = unicodedata.normalize("NFC", name.decode("utf-8"))
    except UnicodeDecodeError:
        return None
    out, converted = [], False
    for c in text:
        if ord(c) < 0x80:
            out.append(c)
            continue
        b = MAC_ROMAN_HIGH.get(c)
        if b is None or not (0x80 <= b <= 0xAF or 0xE0 <= b <= 0xF7 or b == 0xFC):
            return None
        out.append(bytes([b]).decode("cp866"))
        converted = True
    result = "".join(out)
    if not converted:
        return None
    words = re.findall(r"[A-Za-z\u0400-\u04FF]+", result)
    if any(re.search(r"[A-Za-z]", w) and re.search(r"[\u0400-\u04FF]", w) for w in words):
        return None
    if words and not any(len(w) >= 2 and ord(w[0]) >= 0x400 for w in words):
        return None
    repaired = result.encode()
    if repaired in (b"", b".", b"..", LIST) or repaired == name:
        return None
    # The walk gives no name longer than a name may be, nor one it passes over.
    if len(repaired) > NAME_MAX or repaired.startswith(b".") or repaired == b"main":
        return None
    return repaired


# --- Damaged list files, and what loading each one says -----------------------------------

# Content -> the load's message (this tool's reader; the type mismatch wording is its own).
DAMAGED_LISTS = {
    b"{": "unexpected end of JSON input",
    b"\n": "unexpected end of JSON input",
    b'{"a" "b"}': "invalid character '\"' after object key",
    b'{"a":"b",}': "invalid character '}' looking for beginning of object key string",
    b'{"a":5}': "cannot unmarshal number into a string value",
    b"[1]": "cannot unmarshal array into an object value",
    b"\xef\xbb\xbf{}": "invalid character '\\ufeff' looking for beginning of value",
    b'{"a":"b"}x': "invalid character 'x' after top-level value",
    b"{'a':'b'}": "invalid character '\\'' looking for beginning of object key string",
    b'{"a":"b"': "unexpected end of JSON input",
}


def load_list(data: bytes):
    """The records of a list file as the tool loads it, or None when it would not load: 0 bytes
    and null are empty lists; otherwise a JSON object whose values are strings or null. Bad
    UTF-8 bytes load as U+FFFD."""
    if not data:
        return {}
    try:
        value = json.loads(data.decode("utf-8", "replace"))
    except ValueError:
        return None
    if value is None:
        return {}
    if not isinstance(value, dict) or not all(v is None or isinstance(v, str)
                                              for v in value.values()):
        return None
    return value


# --- The generator ----------------------------------------------------------------------

# Features the generator can leave out (--without), so that a run can set aside what a build
# is known to get wrong. Each names what it plants.
FEATURES = {
    "hardlink-clash": "a hard link of an entry under its repaired name (or that name with '_')",
    "hidden": "folders and files whose names repair to a hidden name or to 'main', next to the "
              "real ones",
    "non-utf8": "names that are not valid UTF-8",
    "list-link": "a symbolic link or a FIFO under the list's name",
    "long": "names at the length limit whose '_' chain runs past it",
}

# Clean names; each also appears damaged (and damaged with a stray mark in front) and with "_"
# in front, so that names of one folder clash once repaired.
STEMS = WORDS[:8] + ["К", "А", "x.txt", "Ex", "A"]
STRAY_MARKS = ["\u0301", "\u0308", "\u030a", "\u0306"]
NON_UTF8 = [b"\xff", b"a\xff", b"a\xfe", b"caf\xe9", b"\xe2\x82A", b"\xc0\xaf", b"x\xed\xa0\x80"]


# For cyrfix-full's trees: Russian words that the fixed table cannot bring back (lower-case
# letters land on Mac OS Roman symbols), in every casing, with digits, blanks, extensions and
# "№"; each appears whole and damaged like the stems above.
FULL_STEMS = ["москва", "Москва 2020.txt", "привет", "ДОКУМЕНТЫ", "отчёт №5.doc", "Ёлка",
              "№7", "бухгалтерия_2019", "Съёмка-01.jpg", "юг"]
# Ukrainian words for cyrfix-full's trees: they travel only by the paths whose code page holds
# their letters (1251 and UTF-8; "є" and "ї" also 866).
UKRAINIAN_STEMS = ["Звіт 2021.docx", "їжак", "ҐАНОК", "Європа", "щоденник", "Київ"]
# Genuine names, in composed and decomposed form, that cyrfix-full must leave alone: accented
# words of many languages (the German, French and Spanish ones have all their accented letters
# in Mac OS Roman, so only the later rules keep them), Greek and Japanese, ASCII, and names
# already in Cyrillic.
GENUINE = ["Äpfel", "Résumé", "bric-à-brac", "porte-à-porte", "Übersicht.txt", "café.txt",
           "Crème brûlée", "mañana", "Señor", "façade", "Ölfarbe 2", "déjà vu", "notes.txt",
           "README", "Москва", "отчёт.doc", "ü", "Élan", "Łódź 2019.jpg", "Żółć",
           "Příliš žluťoučký kůň", "İstanbul", "Ağaç", "Árvíztűrő tükörfúrógép", "Brașov",
           "Smörgåsbord", "Ærøskøbing", "São Paulo.pdf", "Citroën", "Ελλάδα 2020", "東京タワー.jpg",
           "§§ 823 BGB.pdf", "ÅÄÖ", "Київ.jpg", "Їжачок"]


def name_forms(stem: str, rng: random.Random) -> list:
    """Spellings that all repair to `stem` (or to "_" + stem)."""
    if all(ord(c) < 0x80 for c in stem):
        # ASCII: a mark that pairs with nothing is dropped.
        broken = rng.choice(STRAY_MARKS) + stem
        within = stem[:1] + "\u0327" + stem[1:] if stem[:1] not in ("C", "c") else broken
        forms = [stem, broken, within, "_" + stem, "_" + broken]
    else:
        d = damage(stem)
        forms = [stem, d, rng.choice(STRAY_MARKS) + d, "_" + stem, "_" + d, "__" + stem]
    return [f.encode() for f in forms]


@dataclasses.dataclass
class Planted:
    """What one generated tree holds, for the checks that follow a run."""
    seed: str
    features: set = dataclasses.field(default_factory=set)  # what was actually planted
    damaged_lists: dict = dataclasses.field(default_factory=dict)  # content -> message
    # With `full`: genuine names planted (paths relative to the tree), and names that cyrfix
    # repaired in part (recorded in their folder's list with the damaged original).
    genuine: set = dataclasses.field(default_factory=set)
    half_repaired: set = dataclasses.field(default_factory=set)
    # With `full`: each damaged name planted (path relative to the tree) -> (its true name, the
    # garble path it came by).
    damaged: dict = dataclasses.field(default_factory=dict)
    counts: collections.Counter = dataclasses.field(default_factory=collections.Counter)


class Generator:
    def __init__(self, work: bytes, rng: random.Random, without=(), seed_text="", full=False):
        self.work = work
        self.tree = os.path.join(work, b"tree")
        self.outside = os.path.join(work, b"outside")
        self.rng = rng
        self.without = set(without)
        self.serial = 0
        self.files = []  # regular files (absolute paths) that may be hard-linked
        self.dirs = []  # folders inside the tree (absolute paths)
        self.planted = Planted(seed=seed_text)
        # For cyrfix-full: more damaged words, genuine names, half-repaired names, and its
        # repair where a name is planted under an entry's repaired name. Without it the trees
        # (and the random numbers drawn for them) are those cyrfix's tests have always had.
        self.full = full
        self.stems = STEMS + FULL_STEMS + UKRAINIAN_STEMS if full else STEMS
        self.truth = {}  # a damaged name planted in a full tree -> (true name, garble path)
        self.pending_records = {}  # folder -> records a list planted there must hold
        # Half the trees are calm: no cause of an error is planted in them (folders and
        # non-folders never share a name, links never dangle or loop, lists all load), so that
        # most of them are walked to the end and the second run has something to check.
        self.calm = rng.random() < 0.5

    def on(self, feature: str) -> bool:
        return feature not in self.without

    def note(self, what: str) -> None:
        self.planted.counts[what] += 1

    def track(self, path: bytes) -> None:
        """Records an entry made under a damaged name of a full tree, for the count of what
        became of them."""
        truth = self.truth.get(os.path.basename(path))
        if truth is not None:
            self.planted.damaged[os.path.relpath(path, self.tree)] = truth

    # Entries -------------------------------------------------------------------------------

    def exists(self, path: bytes) -> bool:
        return os.path.lexists(path)

    def file(self, path: bytes, content: bytes = None) -> bool:
        if self.exists(path):
            return False
        self.serial += 1
        with open(path, "wb") as f:
            f.write(content if content is not None else b"content %d of %s\n" % (self.serial,
                                                                                path))
        if os.path.basename(path) != LIST:
            # A hard link of a list would share its content with a name the walk does not own.
            self.files.append(path)
        self.note("file")
        self.track(path)
        return True

    def folder(self, path: bytes) -> bool:
        if self.exists(path):
            return False
        os.mkdir(path)
        self.dirs.append(path)
        self.note("folder")
        self.track(path)
        return True

    def fifo(self, path: bytes) -> bool:
        if self.exists(path):
            return False
        os.mkfifo(path)
        self.note("fifo")
        self.track(path)
        return True

    def symlink(self, target: bytes, path: bytes, what: str) -> bool:
        if self.exists(path):
            return False
        os.symlink(target, path)
        self.note("symlink " + what)
        self.track(path)
        return True

    def hardlink(self, source: bytes, path: bytes, what: str) -> bool:
        if self.exists(path) or not os.path.exists(source):
            return False
        os.link(source, path)
        self.note("hardlink " + what)
        self.track(path)
        return True

    # Outside -------------------------------------------------------------------------------

    def build_outside(self) -> None:
        """What links lead out to: damaged names, a list, a folder of files. Any change to it
        means that the walk followed a link out of the tree."""
        os.mkdir(self.outside)
        for stem in ("КАРТА", "К"):
            with open(os.path.join(self.outside, damage(stem).encode()), "wb") as f:
                f.write(b"outside " + stem.encode())
        d = os.path.join(self.outside, damage("МАРТ").encode())
        os.mkdir(d)
        with open(os.path.join(d, damage("ПАРК").encode()), "wb") as f:
            f.write(b"outside folder file")
        with open(os.path.join(self.outside, LIST), "wb") as f:
            f.write(json.dumps({"К": damage("К"), "x": "y"}, ensure_ascii=False).encode())

    def link_target(self, at: bytes) -> tuple:
        """A target for a symbolic link at `at`, and what kind of link it makes."""
        here = os.path.dirname(at)
        outside = sorted(os.listdir(self.outside))
        roll = self.rng.random() * (0.55 if self.calm else 1)
        if roll < 0.2 and self.files:
            return os.path.relpath(self.rng.choice(self.files), here), "to a file"
        if roll < 0.35 and self.dirs:
            return os.path.relpath(self.rng.choice(self.dirs), here), "to a folder"
        if roll < 0.55:
            target = os.path.join(self.outside, self.rng.choice(outside))
            if self.rng.random() < 0.5:
                return target, "out of the tree (absolute)"
            return os.path.relpath(target, here), "out of the tree"
        if roll < 0.7:
            return self.rng.choice([b"nowhere", damage("К").encode(), b"../missing/x"]), \
                "dangling"
        if roll < 0.85:
            return os.path.basename(at), "to itself"
        return self.rng.choice([b".", b".."]), "to its own folder or the one above"

    # Lists ---------------------------------------------------------------------------------

    def repaired(self, name: bytes):
        """The name this tree's program repairs `name` to (the name itself when none): for a
        damaged name of a full tree, its true name."""
        if self.full:
            if name in self.truth:
                return self.truth[name][0]
            return full_repair(name) or name
        return repair(name)

    def full_forms(self, stem: str, archive) -> list:
        """Spellings that all come back to `stem` (or "_" + stem) in a full tree: the Cyrillic
        stem damaged through the garble path of its folder's archive (or through one of its
        own when the folder's names came different ways, or when that path's code page cannot
        write the stem); a name read back as Mac OS Roman is decomposed now and then, as a Mac
        stores it."""
        rng = self.rng
        if all(ord(c) < 0x80 for c in stem):
            return name_forms(stem, rng)
        # Raw bytes and unzip's bytes are no UTF-8: left out where the file system takes UTF-8
        # names only.
        can = [p for p in GARBLE_PATHS if garble(stem, p) is not None and (
            self.on("non-utf8") or not (p.startswith("raw-") or p.endswith(">unzip")))]
        path = archive if archive in can else rng.choice(can)
        d = garble(stem, path)
        if path.endswith(">mac") and rng.random() < 0.5:
            d = unicodedata.normalize("NFD", d.decode()).encode()
        forms = [stem.encode(), d, b"_" + stem.encode(), b"_" + d, b"__" + stem.encode()]
        self.truth[d] = (stem.encode(), path)
        self.truth[b"_" + d] = (b"_" + stem.encode(), path)
        if path == "866>mac":
            forms.append((rng.choice(STRAY_MARKS) + d.decode()).encode())
        return forms

    def plant_list(self, d: bytes, names: list) -> None:
        path = os.path.join(d, LIST)
        roll = self.rng.random() * (0.55 if self.calm else 1)
        pending = self.pending_records.pop(d, {})
        if pending and roll >= 0.45:
            roll = self.rng.random() * 0.45  # records to keep: a list that loads

        text_names = [n.decode() for n in names if is_utf8(n)]
        if roll < 0.45:
            keys = self.rng.sample(text_names, min(len(text_names), self.rng.randint(0, 3)))
            records = {k: self.rng.choice(text_names + ["old", None]) for k in keys}
            records[self.rng.choice(["gone", "КАРТА", "a/b", ""])] = "x"
            if self.full and text_names and self.rng.random() < 0.4:
                # A list that came with the archive, written to mislead: its originals repair
                # to names that would leave the folder, hide the entry or cut it short.
                records[self.rng.choice(text_names)] = self.rng.choice(self.hostile_values(d))
                self.note("list with a hostile record")
            records.update(pending)
            if self.rng.random() < 0.5:
                text = json.dumps(records, ensure_ascii=False, separators=(",", ":"))
                self.note("list compact")
            else:
                text = json.dumps(records, ensure_ascii=self.rng.random() < 0.5, indent=2)
                self.note("list hand-formatted")
            self.file(path, text.encode())
        elif roll < 0.55:
            self.file(path, self.rng.choice([b"", b"null", b"{}", b" null\n"]))
            self.note("list empty")
        elif roll < 0.7:
            content = self.rng.choice(sorted(DAMAGED_LISTS))
            self.file(path, content)
            self.planted.damaged_lists[content] = DAMAGED_LISTS[content]
            self.note("list damaged")
        elif roll < 0.8:
            self.folder(path)
            self.file(os.path.join(path, b"inside"))
            self.note("list is a folder")
        elif self.on("list-link"):
            self.planted.features.add("list-link")
            if self.rng.random() < 0.3:
                self.fifo(path)
                self.note("list is a FIFO")
            else:
                target = self.rng.choice([
                    os.path.join(self.outside, LIST), os.path.relpath(
                        os.path.join(self.outside, LIST), d), b"missing.json", LIST])
                self.symlink(target, path, "under the list's name")

    # Folders -------------------------------------------------------------------------------

    def plant_hidden(self, d: bytes) -> None:
        """A real hidden folder (or "main") and a crafted name that repairs to it."""
        self.planted.features.add("hidden")
        kind = self.rng.choice(["git", "ssh", "main", "dotfile"])
        if kind == "git":
            real, crafted = b".git", "\u0301.git".encode()
            for top in (real, crafted):
                if self.rng.random() < 0.8 or top == crafted:
                    self.folder(os.path.join(d, top))
                    hooks = b"hooks" if top == real else "\u0301hooks".encode()
                    self.folder(os.path.join(d, top, hooks))
                    self.file(os.path.join(d, top, hooks, b"pre-commit"))
        elif kind == "ssh":
            self.folder(os.path.join(d, "\u0308.ssh".encode()))
            self.file(os.path.join(d, "\u0308.ssh".encode(), b"authorized_keys"))
            if self.rng.random() < 0.5:
                self.folder(os.path.join(d, b".ssh"))
        elif kind == "main":
            crafted = "\u0301main".encode()
            if self.rng.random() < 0.5:
                self.folder(os.path.join(d, b"main"))
                self.file(os.path.join(d, b"main", b"x"))
            if self.rng.random() < 0.5:
                self.folder(os.path.join(d, crafted))
                self.file(os.path.join(d, crafted, b"x"))
            else:
                self.file(os.path.join(d, crafted))
        else:
            self.file(os.path.join(d, "\u0308.profile".encode()))
            self.file(os.path.join(d, "\u0301processedFiles_utf8.json".encode()))
        self.note("hidden " + kind)

    def plant_long(self, d: bytes) -> None:
        """A damaged name whose repaired form and its "_" form are taken, so that the next
        "_" name is past the limit on a name's length."""
        stem = "К" + "x" * (NAME_MAX - 2 - 1)  # 254 bytes repaired
        self.file(os.path.join(d, stem.encode()))
        self.file(os.path.join(d, ("_" + stem).encode()))
        self.file(os.path.join(d, ("a\u0308" + "x" * (NAME_MAX - 2 - 1)).encode()))
        self.planted.features.add("long")
        self.note("long name chain")

    def fill(self, d: bytes, depth: int, stems=None, archive=None) -> None:
        """Fills the folder `d`. In a full tree `archive` is the garble path that the names of
        this folder and of the folders below it came by, as out of one archive; a folder
        without one takes one (three times in five) or lets each name come its own way."""
        rng = self.rng
        stems = stems or rng.sample(self.stems, rng.randint(1, 3))
        if self.full:
            if archive is None and rng.random() < 0.6:
                archive = rng.choice(GARBLE_PATHS)
                self.note("folder of one archive")

            def forms(stem):
                return self.full_forms(stem, archive)
        else:
            def forms(stem):
                return name_forms(stem, rng)
        pool = [f for s in stems for f in forms(s)]
        folder_pool = [f for s in stems for f in forms(s + "-d")] if self.calm else pool
        names = []
        for _ in range(rng.randint(0, 7)):
            roll = rng.random()
            name = rng.choice(folder_pool if 0.4 <= roll < 0.62 else pool)
            path = os.path.join(d, name)
            if roll < 0.4:
                made = self.file(path)
            elif roll < 0.62 and depth < 3:
                made = self.folder(path)
                if made:
                    self.fill(path, depth + 1, archive=archive)
            elif roll < 0.8:
                target, what = self.link_target(path)
                made = self.symlink(target, path, what)
            elif roll < 0.88:
                made = self.fifo(path)
            else:
                made = self.hardlink_somewhere(d, name)
            if made:
                names.append(name)
        # Two folders that repair to one name, filled from the same names: they merge, and
        # their entries clash inside the merge.
        if rng.random() < 0.2 and depth < 3:
            inner = rng.sample(self.stems, 2)
            stem = rng.choice(stems) + ("-d" if self.calm else "")
            for name in rng.sample(forms(stem), 2):
                if self.folder(os.path.join(d, name)):
                    self.fill(os.path.join(d, name), depth + 1, inner, archive)
                    names.append(name)
            self.note("folders that merge")
        # A pair of links that lead to each other.
        if rng.random() < 0.08 and not self.calm:
            a, b = rng.sample(pool, 2)
            if not self.exists(os.path.join(d, a)) and not self.exists(os.path.join(d, b)):
                self.symlink(b, os.path.join(d, a), "loop of two")
                self.symlink(a, os.path.join(d, b), "loop of two")
        if rng.random() < 0.15 and self.on("hardlink-clash") and self.files:
            # A hard link under the repaired name of a damaged file of this folder.
            for name in names:
                src = os.path.join(d, name)
                fixed = self.repaired(name)
                if os.path.isfile(src) and not os.path.islink(src) and fixed != name:
                    prefix = b"_" if rng.random() < 0.3 else b""
                    if self.hardlink(src, os.path.join(d, prefix + fixed),
                                     "under the repaired name"):
                        self.planted.features.add("hardlink-clash")
                    break
        if rng.random() < 0.12 and self.on("non-utf8"):
            for name in rng.sample(NON_UTF8, rng.randint(1, 3)):
                path = os.path.join(d, name)
                if rng.random() < 0.3 and depth < 3:
                    if self.folder(path):
                        self.file(os.path.join(path, b"in bad name"))
                else:
                    self.file(path)
                names.append(name)
            self.planted.features.add("non-utf8")
            self.note("non-utf8 names")
        if rng.random() < 0.1 and self.on("hidden"):
            self.plant_hidden(d)
        if rng.random() < 0.02 and self.on("long") and not self.calm:
            self.plant_long(d)
        if self.full:
            self.plant_full(d, depth, names)
        if rng.random() < 0.35 or self.pending_records.get(d):
            self.plant_list(d, names)

    def hostile_values(self, d: bytes) -> list:
        """Recorded originals whose repair is no plain name of the folder `d`."""
        mo = damage("Мо")
        up = os.path.relpath(self.outside, d).decode()
        return [mo + "/" + up + "/planted", "/" + self.outside.decode() + "/" + mo,
                mo + "\u0000.txt", mo + "/../x", "\u0301.git", "\u0308..", "\u0301main",
                damage("Ж") * 130]

    def plant_full(self, d: bytes, depth: int, names: list) -> None:
        """Genuine names (composed or decomposed), and now and then a name that cyrfix
        repaired in part, recorded in the folder's list with its damaged original."""
        rng = self.rng
        for word in rng.sample(GENUINE, rng.randint(0, 3)):
            name = unicodedata.normalize(rng.choice(["NFC", "NFD"]), word).encode()
            path = os.path.join(d, name)
            roll = rng.random()
            if roll < 0.5:
                made = self.file(path)
            elif roll < 0.7 and depth < 3:
                made = self.folder(path)
                if made:
                    self.file(os.path.join(path, b"inside " + name))
            elif roll < 0.85:
                made = self.fifo(path)
            else:
                made = self.symlink(b"nowhere", path, "genuine")
            if made:
                names.append(name)
                self.planted.genuine.add(os.path.relpath(path, self.tree))
                self.note("genuine name")
        if rng.random() < 0.05:
            # A name whose repair is longer than a name may be ("¸" is two bytes, "№" three):
            # it keeps its name, and so does the same name recorded as its own original.
            name = ("¸" * rng.randint(86, 127)).encode()
            if self.file(os.path.join(d, name)):
                names.append(name)
                self.planted.genuine.add(os.path.relpath(os.path.join(d, name), self.tree))
                if rng.random() < 0.5:
                    self.pending_records.setdefault(d, {})[name.decode()] = name.decode()
                self.note("repair too long")
        if rng.random() < 0.2:
            word = rng.choice(FULL_STEMS + WORDS[:4])
            original = damage(word)
            half = repair(original.encode())
            if half != original.encode() and half != word.encode() and \
                    self.file(os.path.join(d, half)):
                names.append(half)
                self.pending_records.setdefault(d, {})[half.decode()] = original
                self.planted.half_repaired.add(os.path.relpath(os.path.join(d, half),
                                                               self.tree))
                self.note("half-repaired name")

    def hardlink_somewhere(self, d: bytes, name: bytes) -> bool:
        """A hard link of some file of the tree. Without "hardlink-clash" the link gets a name
        that nothing repairs to, in a folder of its own, so that it never meets its twin."""
        if not self.files:
            return False
        source = self.rng.choice(self.files)
        if not self.on("hardlink-clash"):
            if os.path.dirname(source) == d:
                return False
            self.serial += 1
            name = b"link %d" % self.serial
        elif not self.hardlink(source, os.path.join(d, name), "among the folder's names"):
            return False
        else:
            # Its name is one of the folder's clashing names, so it may meet its twin.
            self.planted.features.add("hardlink-clash")
            return True
        return self.hardlink(source, os.path.join(d, name), "elsewhere")

    def build(self) -> Planted:
        self.build_outside()
        os.mkdir(self.tree)
        self.fill(self.tree, 0)
        return self.planted


def tree_seed(seed: int, index: int) -> str:
    return f"{seed}:{index}"


def generate(work: bytes, seed: int, index: int, without=(), full=False) -> Planted:
    """Builds work/tree and work/outside for tree `index` of run `seed`; `work` must not exist
    yet. The same arguments build the same tree (link targets that name the work folder
    aside). `full` adds what cyrfix-full's trees hold (see Generator)."""
    os.makedirs(work)
    text = tree_seed(seed, index)
    return Generator(work, random.Random(text), without, text, full).build()


# --- Unprivileged runs --------------------------------------------------------------------

# Root passes every check of permission bits. A share of the trees is therefore handed to
# nobody, and run as nobody, with some folders and lists of restrictive bits: the dry runs must
# be refused where the real runs are.
NOBODY = 65534
SETPRIV = "/usr/bin/setpriv"
# A folder that may be read but not written (nothing moves in or out, no list is saved in it),
# one that may not be listed, one that may not be searched; a list that may not be written, or
# not read.
FOLDER_MODES = [0o555, 0o500, 0o555, 0o300, 0o600]
LIST_MODES = [0o444, 0o200, 0o400]


def unprivileged_reason():
    """Why trees cannot be run as nobody here, or None."""
    if os.geteuid() != 0:
        return "not root, so the trees cannot be handed to another user"
    if not os.access(SETPRIV, os.X_OK):
        return "setpriv (util-linux) is missing"
    return None


def add_unprivileged_option(ap) -> None:
    ap.add_argument("--unprivileged", type=float, default=0.3, metavar="SHARE",
                    help="share of the trees handed to nobody and run as nobody, with folders "
                         "and lists of restrictive bits (as root only)")


def restrict(work: bytes, seed: int, index: int, share: float):
    """Hands tree `index` to nobody (the whole work folder: uid and gid 65534) when it falls in
    the share, and gives some of its folders and lists restrictive bits. Drawn from a generator
    of its own, so that the trees themselves stay those of every other run. Returns the bits set
    (path relative to the tree -> mode), or None for a tree left to root."""
    rng = random.Random(f"{tree_seed(seed, index)}:unprivileged")
    if rng.random() >= share:
        return None
    tree = os.path.join(work, b"tree")
    folders, lists = [b""], []
    for d, dirs, files in os.walk(work):
        os.lchown(d, NOBODY, NOBODY)
        for n in dirs + files:
            os.lchown(os.path.join(d, n), NOBODY, NOBODY)
        dirs.sort()
        if d == tree or d.startswith(tree + b"/"):
            rel = os.path.relpath(d, tree) if d != tree else b""
            folders += [os.path.join(rel, n) for n in dirs
                        if not os.path.islink(os.path.join(d, n))]
            if LIST in files and stat.S_ISREG(os.lstat(os.path.join(d, LIST)).st_mode):
                lists.append(os.path.join(rel, LIST))
    bits = {}
    for f in sorted(folders):
        if rng.random() < 0.12:
            bits[f] = rng.choice(FOLDER_MODES)
    for f in sorted(lists):
        if rng.random() < 0.5:
            bits[f] = rng.choice(LIST_MODES)
    for f, mode in bits.items():
        os.chmod(os.path.join(tree, f), mode)
    return bits


def as_nobody(argv: list) -> list:
    return [SETPRIV, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]


# --- Snapshots --------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Entry:
    kind: str  # "file", "dir", "link", "fifo", "other"
    data: bytes  # a file's content or a link's target; empty otherwise
    inode: int
    nlink: int
    mode: int
    mtime_ns: int


def kind_of(mode: int) -> str:
    if stat.S_ISREG(mode):
        return "file"
    if stat.S_ISDIR(mode):
        return "dir"
    if stat.S_ISLNK(mode):
        return "link"
    if stat.S_ISFIFO(mode):
        return "fifo"
    return "other"


def snapshot(root: bytes) -> dict:
    """Every entry below `root`, by path relative to it (bytes): kind, content or link target,
    inode, link count, mode and modification time. Nothing is followed, nothing is opened but
    regular files (a FIFO is never opened)."""
    out = {}

    def walk(d: bytes, rel: bytes) -> None:
        for name in sorted(os.listdir(d)):
            full, r = os.path.join(d, name), os.path.join(rel, name) if rel else name
            st = os.lstat(full)
            kind = kind_of(st.st_mode)
            data = b""
            if kind == "file":
                with open(full, "rb") as f:
                    data = f.read()
            elif kind == "link":
                data = os.readlink(full)
            out[r] = Entry(kind, data, st.st_ino, st.st_nlink, st.st_mode, st.st_mtime_ns)
            if kind == "dir":
                walk(full, r)

    walk(root, b"")
    return out


def view(snap: dict, *, inodes=False, modes=False, mtimes=False, lists=True) -> dict:
    """A snapshot reduced to what a comparison looks at: always kind and content or target;
    inodes, modes and modification times on request; list files left out on request."""
    return {
        path: (e.kind, e.data, e.inode if inodes else 0, e.mode if modes else 0,
               e.mtime_ns if mtimes else 0)
        for path, e in snap.items() if lists or os.path.basename(path) != LIST
    }


def differences(before: dict, after: dict, limit: int = 8) -> list:
    """Readable differences of two views, at most `limit` of them."""
    out = []
    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path):
            b, a = before.get(path), after.get(path)
            if b is None:
                out.append(f"new {path!r}: {a[:2]!r}")
            elif a is None:
                out.append(f"gone {path!r}: {b[:2]!r}")
            else:
                out.append(f"changed {path!r}: {b!r} -> {a!r}")
            if len(out) >= limit:
                out.append("...")
                break
    return out


def copy_tree(src: bytes, dst: bytes) -> None:
    """A faithful copy of a folder: hard links among its files, symbolic links as they are,
    FIFOs, modes and modification times (`cp -a`). Link targets are copied as written, so copy
    the whole work folder when relative links lead to its outside/."""
    subprocess.run(["cp", "-a", "--", src, dst], check=True)


def run(binary: str, tree: bytes, timeout: float = 20.0,
        nobody: bool = False) -> subprocess.CompletedProcess:
    """One run on `tree` as the start folder ("-path ."), so that the paths in its lines are
    relative to the tree; as nobody when asked. A run that hangs is killed and reported with
    returncode None."""
    argv = [binary, "-path", "."]
    try:
        return subprocess.run(as_nobody(argv) if nobody else argv, cwd=tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(e.cmd, None, e.stdout or b"", e.stderr or b"")


def compare_runs(name_a: str, a: subprocess.CompletedProcess, name_b: str,
                 b: subprocess.CompletedProcess, timeout: float) -> list:
    """What differs between two runs that must agree (a preview and the real run): an end not
    reached, the exit status, standard output byte for byte (with the first differing line)."""
    fails = []
    if a.returncode is None or b.returncode is None:
        fails.append(f"no end after {timeout}s: {name_a} {a.returncode}, {name_b} {b.returncode}")
    if a.returncode != b.returncode:
        fails.append(f"exit status: {name_a} {a.returncode}, {name_b} {b.returncode}")
    if a.stdout != b.stdout:
        la, lb = a.stdout.splitlines(), b.stdout.splitlines()
        at = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
        fails.append(f"standard output differs at line {at + 1}: {name_a} {la[at:at + 2]!r}, "
                     f"{name_b} {lb[at:at + 2]!r} ({len(la)} and {len(lb)} lines)")
    return fails


def add_run_options(ap, default_seed: int) -> None:
    """The options every random-tree test takes: which trees, what to leave out, how long."""
    ap.add_argument("--seed", type=int, default=default_seed)
    ap.add_argument("--trees", type=int, default=300)
    ap.add_argument("--only", type=int, default=None, help="replay this tree index alone")
    ap.add_argument("--without", default="",
                    help="features to leave out, comma-separated: " + ", ".join(FEATURES))
    ap.add_argument("--max-failures", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds one run may take")


def left_out(ap, args) -> set:
    """The features --without names; an unknown one ends the run with a usage error."""
    without = {w for w in args.without.split(",") if w}
    unknown = without - set(FEATURES)
    if unknown:
        ap.error(f"unknown features {sorted(unknown)}; known: {sorted(FEATURES)}")
    return without


def unquote(field: bytes) -> bytes:
    """A path field of a report line: as it is, or between double quotes with C escapes (a C1
    control as \\u0085)."""
    if not field.startswith(b'"'):
        return field
    out, i, body = bytearray(), 0, field[1:-1]
    simple = {ord("t"): 9, ord("n"): 10, ord("\\"): 0x5C, ord('"'): 0x22}
    while i < len(body):
        if body[i] == 0x5C:
            if body[i + 1] == ord("x"):
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
            elif body[i + 1] == ord("u"):
                out += chr(int(body[i + 2:i + 6], 16)).encode()
                i += 6
            else:
                out.append(simple[body[i + 1]])
                i += 2
        else:
            out.append(body[i])
            i += 1
    return bytes(out)
