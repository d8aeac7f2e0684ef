#!/usr/bin/env python3
"""cyrfix-full on archives unpacked as users unpack them.

A fixed, realistic set of names (folders and files; phrases with digits, blanks, "ё", "№",
extensions and every casing; a few Ukrainian names where the code page holds their letters;
genuine Latin names beside them) is written byte for byte into the archives that Windows
software makes (archives.py):

  zip  made by MS-DOS/FAT or by NTFS, names in code page 866, 1251, or UTF-8 with and without
       the UTF-8 flag;
  tar  ustar, GNU and pax, names in code page 866, 1251 and KOI8-R.

Each archive is unpacked by every unpacker installed (unzip, 7z, bsdtar, GNU tar, Python's
zipfile and tarfile as they behave by default, unar, which guesses the encoding) under three
locales (C, C.UTF-8 and a UTF-8 locale of a language, made under --locale-dir when the system
lacks it). On each unpacked tree `cyrfix-full -n -v .` runs on a copy and `cyrfix-full -v .` on
the tree, and then:

  1. the dry run printed what the run printed, exited alike and left its copy as it was;
  2. nothing is lost: every file is there with its content, every folder is there;
  3. every name with a Cyrillic letter comes back exactly as the archive held it, apart from
     the names that nothing can bring back, which are counted and listed, and must not take
     the name of another entry of their folder:
     - a letter lost in unzip's table: in an archive made by MS-DOS a name in code page 866
       or 1251 goes through unzip's table, which drops byte 0x98 (866 "Ш") and writes box
       drawing as "+", "-", "=", "_" (866 "Є"; most capitals of 1251 and its "т"): nothing
       tells those from the characters that were there.
     - letters merged in unzip's table: in UTF-8 each letter's first byte survives, but unzip
       writes the second byte of several letters alike ("а б в г д й к л м п" share images),
       so such a letter is one of a few; in 1251 a few letters share an image too. cyrfix-full does not guess among them: the name must
       stay as unpacked (or come back exactly, where the rest of it leaves one reading).
     - a name that the unpacker wrote beyond any garble path (unzip drops byte 0xFF, 1251
       "я", from the names of archives made by NTFS) or an entry that it did not write at
       all (bsdtar in the C locale skips every name that a zip marks as UTF-8);
  4. every genuine name (no Cyrillic letter) is as the unpacker wrote it, damaged or not;
  5. every change line names a garble path, and a second run changes nothing.

The table printed at the end gives, for each archive kind and unpacker, the names that are
right after the run out of those with Cyrillic letters, in each locale, and the paths that
cyrfix-full named. A failure names the tree (archive kind, unpacker, locale), the name as the
archive held it, as the unpacker wrote it and as cyrfix-full left it.

Usage: unpack_test.py CYRFIX_FULL_BINARY [--locale-dir DIR] [--full] [--keep]
--full adds some hundred more names made from the translations that Debian packages ship (the
side of them that the spelling model was not tuned on), pax headers without hdrcharset and zips
made by NTFS 5.0: a run of some minutes, by hand. Exit status 77 (skipped) when the program is
not built.
"""

import argparse
import collections
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import archives as ar  # noqa: E402
import garble_paths as gp  # noqa: E402

SKIP = 77
JOURNAL = b".cyrfix-full"
LIST = b"processedFiles_utf8.json"

# --- The names -----------------------------------------------------------------------------

# The tree every archive holds, as a user's folders hold it; a folder ends in "/" and holds at
# least one file (files tell folders apart after the unpacking). A name that a code page cannot
# write is left out of that code page's archives, with everything below it.
TREE = [
    "Документы/",
    "Документы/Отчёт за 2019 год.docx",
    "Документы/Договор №15 от 03.04.2020.pdf",
    "Документы/СЧЁТ-ФАКТУРА №7.xlsx",
    "Документы/Прайс-лист (новый).xls",
    "Документы/README.txt",
    "Фотографии/",
    "Фотографии/Лето на даче/",
    "Фотографии/Лето на даче/IMG_0001.JPG",
    "Фотографии/Лето на даче/Шашлыки 2018.jpg",
    "Фотографии/Лето на даче/Ёлка у бабушки.jpg",
    "Фотографии/Лето на даче/Отошьём.jpg",
    "Фотографии/Свадьба Маши и Пети.mp4",
    "Фотографии/ЮГ.png",
    "Фотографии/КОНОВЫЙ.jpg",
    "Photos 2020/",
    "Photos 2020/DSC01234.JPG",
    "Photos 2020/Москва, Красная площадь.jpg",
    "Photos 2020/кремль 2.JPG",
    "Музыка/",
    "Музыка/Высоцкий - Кони привередливые.mp3",
    "Музыка/ДДТ - Осень.mp3",
    "Музыка/01 - Звезда по имени Солнце.mp3",
    "Музыка/Café del Mar.mp3",
    "Рабочий стол/",
    "Рабочий стол/Новая папка/",
    "Рабочий стол/Новая папка/Без названия.txt",
    "Рабочий стол/Новая папка/Заявления и приказы 2021/",
    # A path longer than 100 bytes: the ustar prefix, GNU's long name entry, pax's path.
    "Рабочий стол/Новая папка/Заявления и приказы 2021/Заявление на отпуск Иванова И.И. с 1"
    " по 14 июля.docx",
    "Рабочий стол/ЗАМЕТКИ.TXT",
    "Рабочий стол/план работ на неделю.doc",
    "Рабочий стол/Ярлык для Word.lnk",
    "ШКОЛА/",
    "ШКОЛА/Алгебра 9 класс.pdf",
    "ШКОЛА/Сочинение Война и мир.doc",
    "ШКОЛА/ТБ.doc",
    "ШКОЛА/ИНФОРМАТИКА/",
    "ШКОЛА/ИНФОРМАТИКА/Задачи по программированию.docx",
    "Українська/",
    "Українська/Звіт про роботу.docx",
    "Українська/Їжак і ґанок.txt",
    "Українська/Щоденник 2020.doc",
    "Українська/ЄВРОПА.pdf",
    "Résumé Müller.pdf",
    "setup.exe",
    "Read me.txt",
    "2019-05-01.jpg",
    "Новый текстовый документ.txt",
]

# How each archive's names are written: the Python codec of the code page.
CODECS = {"866": "cp866", "1251": "cp1251", "koi8r": "koi8_r", "utf8": "utf-8"}


@dataclasses.dataclass(frozen=True)
class Kind:
    """One kind of archive: its format, how its names are written, and what is particular to
    it ("fat", "ntfs" or "ntfs50" for a zip's host, "flag" for the UTF-8 flag; the tar form)."""
    label: str
    fmt: str  # "zip" or "tar"
    code_page: str  # a key of CODECS
    host: str = ""  # zip: a key of archives.MADE_BY
    utf8_flag: bool = False
    tar_form: str = ""  # tar: "ustar", "gnu", "pax", "pax-utf8-missing"

    def archive(self, members: list) -> bytes:
        if self.fmt == "zip":
            return ar.zip_archive(members, self.host, self.utf8_flag)
        return ar.tar_archive(members, self.tar_form)


def kinds(full: bool) -> list:
    out = []
    hosts = ["fat", "ntfs"] + (["ntfs50"] if full else [])
    for host in hosts:
        for cp in ("866", "1251", "utf8"):
            out.append(Kind(f"zip {host} {cp}", "zip", cp, host))
        out.append(Kind(f"zip {host} utf8+flag", "zip", "utf8", host, utf8_flag=True))
    forms = ["ustar", "gnu", "pax"] + (["pax-nocharset"] if full else [])
    for form in forms:
        for cp in ("866", "1251", "koi8r"):
            out.append(Kind(f"tar {form} {cp}", "tar", cp, tar_form=form))
    return out


def names_for(tree: list, codec: str) -> list:
    """The entries of `tree` that the code page can write: (true path, encoded path, is_dir)."""
    out, left_out = [], []
    for path in tree:
        is_dir = path.endswith("/")
        path = path.rstrip("/")
        if any(path == p or path.startswith(p + "/") for p in left_out):
            continue
        try:
            encoded = path.encode(codec)
        except UnicodeEncodeError:
            left_out.append(path)
            continue
        out.append((path, encoded, is_dir))
    return out


def corpus_tree(count: int) -> list:
    """More names for --full: phrases of the translations that Debian packages ship (the side
    the spelling model was not tuned on), Russian and Ukrainian, ten to a folder."""
    import random
    import name_corpora as nc
    rng = random.Random(20261216)

    def name(phrases):
        # A name that every garble path leaves short enough for a name (UTF-8 read as 437
        # takes up to six bytes a letter), so that no unpacker refuses it.
        while True:
            made = nc.make_name(rng.choice(phrases), rng).strip(" .")
            if made and all(len(gp.garble(made, p) or b"") <= 255 for p in gp.PATHS):
                return made

    out = []
    for lang in ("ru", "uk"):
        phrases = nc.phrases(lang, "test")
        if not phrases:
            continue
        n = count if lang == "ru" else count // 3
        for f in range(0, n, 10):
            folder = f"{lang} {f // 10} {name(phrases).rsplit('.', 1)[0]}".strip(" .")
            out.append(folder + "/")
            seen = set()
            for _ in range(10):
                made = name(phrases)
                if made.casefold() not in seen:
                    seen.add(made.casefold())
                    out.append(f"{folder}/{made}")
    return out


# --- Unpackers and locales ------------------------------------------------------------------

PY_UNZIP = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
PY_UNTAR = "import sys, tarfile; tarfile.open(sys.argv[1]).extractall(sys.argv[2])"


@dataclasses.dataclass(frozen=True)
class Unpacker:
    name: str
    formats: tuple
    program: str  # what must be installed
    command: object  # (archive, out) -> argv


UNPACKERS = [
    Unpacker("unzip", ("zip",), "unzip", lambda a, o: ["unzip", "-q", a, "-d", o]),
    Unpacker("7z", ("zip", "tar"), "7z",
             lambda a, o: ["7z", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + o, a]),
    Unpacker("bsdtar", ("zip", "tar"), "bsdtar", lambda a, o: ["bsdtar", "-xf", a, "-C", o]),
    Unpacker("GNU tar", ("tar",), "tar", lambda a, o: ["tar", "-xf", a, "-C", o]),
    Unpacker("zipfile", ("zip",), sys.executable,
             lambda a, o: [sys.executable, "-c", PY_UNZIP, a, o]),
    Unpacker("tarfile", ("tar",), sys.executable,
             lambda a, o: [sys.executable, "-c", PY_UNTAR, a, o]),
    Unpacker("unar", ("zip", "tar"), "unar", lambda a, o: ["unar", "-q", "-D", "-o", o, a]),
]


def installed(unpacker: Unpacker) -> bool:
    if shutil.which(unpacker.program) is None:
        return False
    if unpacker.name == "GNU tar":
        version = subprocess.run(["tar", "--version"], capture_output=True, text=True).stdout
        return "GNU tar" in version
    return True


def locale_works(env: dict) -> bool:
    """Whether the C library takes the locale that `env` names."""
    check = "import locale; locale.setlocale(locale.LC_ALL, '')"
    return subprocess.run([sys.executable, "-c", check], env=env,
                          capture_output=True).returncode == 0


def locales(locale_dir: str) -> tuple:
    """The three locales as (name, environment additions), and a note on each left out."""
    out, notes = [("C", {})], []
    if locale_works(dict(os.environ, LC_ALL="C.UTF-8")):
        out.append(("C.UTF-8", {}))
    else:
        notes.append("C.UTF-8 is not there")
    for name in ("ru_RU.UTF-8", "uk_UA.UTF-8", "en_US.UTF-8"):
        if locale_works(dict(os.environ, LC_ALL=name)):
            out.append((name, {}))
            return out, notes
    # Not installed: made for this test alone, under locale_dir, from the locales package's
    # sources (LOCPATH leads the C library there).
    name, source = "ru_RU.UTF-8", "/usr/share/i18n/locales/ru_RU"
    extra = {"LOCPATH": locale_dir}
    if locale_dir and not locale_works(dict(os.environ, LC_ALL=name, **extra)) and \
            shutil.which("localedef") and os.path.exists(source):
        os.makedirs(locale_dir, exist_ok=True)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                        os.path.join(locale_dir, name)], capture_output=True)
    if locale_dir and locale_works(dict(os.environ, LC_ALL=name, **extra)):
        out.append((name, extra))
    else:
        notes.append("no UTF-8 locale of a language is installed and none could be made "
                     "(localedef and the locales package's sources are needed)")
    return out, notes


# --- Trees ----------------------------------------------------------------------------------

@dataclasses.dataclass
class Entry:
    """One entry of an unpacked tree, followed through the run."""
    true: str  # its path as the archive meant it
    archived: bytes  # its last component as the archive holds it
    unpacked: bytes = b""  # its last component as the unpacker wrote it
    final: bytes = b""  # its last component after cyrfix-full
    is_dir: bool = False
    content: bytes | None = None  # a file's content, which tells it apart after the unpacking
    lossy: bool = False  # unzip's table lost a letter of it for good
    merged: bool = False  # unzip's table wrote a letter of its UTF-8 as it writes another
    altered: bool = False  # the unpacker wrote a name that no garble path explains


def walk(root: bytes) -> dict:
    """Every entry below root but cyrfix-full's own files (the run's journal, the lists it
    keeps in each folder): relative path -> (kind, content, inode)."""
    out = {}
    for d, dirs, files in os.walk(root):
        if d == root and JOURNAL in dirs:
            dirs.remove(JOURNAL)
        for n in dirs + [f for f in files if f != LIST]:
            p = os.path.join(d, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            if os.path.isdir(p) and not os.path.islink(p):
                out[rel] = ("dir", b"", st.st_ino)
            else:
                with open(p, "rb") as f:
                    out[rel] = ("file", f.read(), st.st_ino)
    return out


def shown(name: bytes) -> str:
    """A name as text where it is UTF-8, else its bytes as Python writes them."""
    try:
        return repr(name.decode())
    except UnicodeDecodeError:
        return repr(name)


def without_inodes(snapshot: dict) -> dict:
    return {rel: (kind, data) for rel, (kind, data, _) in snapshot.items()}


def parent(path: str) -> str:
    return path.rsplit("/", 1)[0] if "/" in path else ""


def base(path: str) -> str:
    return path.rsplit("/", 1)[-1]


def content_of(index: int) -> bytes:
    return b"entry %d of the archive\n" % index


@dataclasses.dataclass
class Outcome:
    kind: Kind
    unpacker: str
    locale: str
    total: int = 0  # names with a Cyrillic letter or "№"
    arrived: int = 0  # ... of them written as the archive meant them
    right: int = 0  # ... of them right after the run
    lossy: int = 0  # ... that lost a letter in unzip's table and did not come back
    merged: int = 0  # ... whose letters unzip's table merged, left as unpacked
    altered: int = 0  # ... that the unpacker wrote beyond any garble path and did not come back
    unpacker_lost: int = 0  # entries the unpacker did not write
    paths: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    fails: list = dataclasses.field(default_factory=list)
    notes: list = dataclasses.field(default_factory=list)
    tree: bytes = b""  # where it was unpacked


PATH_NAMES = {p.encode() for p in gp.PATHS}


def run_full(binary: str, tree: bytes, options: list, env: dict):
    return subprocess.run([binary, *options, "."], cwd=tree, env=env, capture_output=True,
                          timeout=60)


def check_tree(binary: str, out: bytes, entries: list, outcome: Outcome, env: dict,
               written: str) -> None:
    """Steps 1-5 of the module's description on one unpacked tree."""
    fails = outcome.fails
    before = walk(out)
    # Which unpacked entry is which: files by their content, folders by the files below them.
    by_content = {e.content: e for e in entries if not e.is_dir}
    where = {}  # true path -> unpacked relative path
    for rel, (k, data, _) in before.items():
        if k == "file" and data in by_content:
            e = by_content[data]
            where[e.true] = rel
            true_parts, rel_parts = e.true.split("/"), rel.split(b"/")
            if len(true_parts) != len(rel_parts):
                fails.append(f"{e.true}: unpacked at the wrong depth as {rel!r}")
                continue
            for i in range(1, len(true_parts)):
                where.setdefault("/".join(true_parts[:i]), b"/".join(rel_parts[:i]))
    for e in entries:
        rel = where.get(e.true)
        if rel is None:
            outcome.unpacker_lost += 1
            outcome.notes.append(f"the unpacker left out {e.true!r}")
            continue
        e.unpacked = os.path.basename(rel)
        true_name = base(e.true)
        if e.unpacked != true_name.encode():
            explained = [p for p in gp.PATHS if gp.garble(true_name, p) == e.unpacked]
            e.altered = not explained
            e.lossy = bool(explained) and all(p.endswith(">unzip") for p in explained) and \
                gp.loses_letter(true_name, written)
            e.merged = bool(explained) and not e.lossy and \
                all(p.endswith(">unzip") for p in explained) and \
                gp.merges_letters(true_name, written)
    inode_of = {rel: ino for rel, (_, _, ino) in before.items()}

    # 1. The dry run on a copy, then the run.
    copy = out + b"-dry"
    subprocess.run(["cp", "-a", "--", out, copy], check=True)
    dry = run_full(binary, copy, ["-n", "-v"], env)
    real = run_full(binary, out, ["-v"], env)
    if (dry.returncode, dry.stdout) != (real.returncode, real.stdout):
        fails.append(f"-n exited {dry.returncode} and printed {dry.stdout[:300]!r}; the run "
                     f"exited {real.returncode} and printed {real.stdout[:300]!r}")
    if real.returncode != 0:
        fails.append(f"cyrfix-full exited {real.returncode}: {real.stderr[-300:]!r}")
    if without_inodes(walk(copy)) != without_inodes(before) or JOURNAL in os.listdir(copy) or \
            any(LIST in files for _, _, files in os.walk(copy)):
        fails.append("-n changed its copy")
    shutil.rmtree(copy)
    said = {}  # path after the run -> what cyrfix-full said of it
    for line in real.stdout.split(b"\n")[:-1]:
        parts = line.split(b"\t")
        if parts[0] in (b"rename", b"merge") and len(parts) == 4 and parts[3] in PATH_NAMES:
            outcome.paths[parts[3].decode()] += 1
            said[parts[2]] = f"{parts[0].decode()} by {parts[3].decode()}"
        elif parts[0] == b"keep" and len(parts) == 3:
            said[parts[1]] = f"keep, {parts[2].decode()}"
        else:
            fails.append(f"a line that is no report line: {line!r}")

    # 2. Nothing lost: the same files with the same contents, the same folders.
    after = walk(out)
    path_of = {ino: rel for rel, (_, _, ino) in after.items()}
    if sorted(without_inodes(before).values()) != sorted(without_inodes(after).values()):
        fails.append("files or folders lost or changed")

    # 3. and 4. Each name.
    for e in entries:
        if not e.unpacked:
            continue
        rel = where[e.true]
        now = path_of.get(inode_of[rel])
        if now is None:
            fails.append(f"{e.true!r} (unpacked as {rel!r}) is gone")
            continue
        e.final = os.path.basename(now)
        true_name = e.true.rsplit("/", 1)[-1].encode()
        told = f" ({said[now]})" if now in said else ""
        if not any("\u0400" <= c <= "\u04ff" or c == "№" for c in base(e.true)):
            # A genuine name (ASCII or accented Latin) stays as the unpacker wrote it, damaged
            # or not: cyrfix-full brings back Cyrillic letters and nothing else.
            if e.final != e.unpacked:
                fails.append(f"genuine name {e.true!r}: unpacked as {e.unpacked!r}, "
                             f"cyrfix-full made it {e.final!r}")
            continue
        outcome.total += 1
        outcome.arrived += e.unpacked == true_name
        final = shown(e.final)
        siblings = {base(x.true).encode() for x in entries
                    if x is not e and parent(x.true) == parent(e.true)}
        if e.final == true_name:
            outcome.right += 1
        elif e.merged:
            # A guess at a merged letter would hide the damage behind a name that reads nearly
            # right: the name stays as unpacked.
            outcome.merged += 1
            if e.final != e.unpacked:
                fails.append(f"{e.true!r} (letters merged in unzip's table): unpacked as "
                             f"{e.unpacked!r}, cyrfix-full guessed {final}{told}")
        elif e.lossy or e.altered:
            # Nothing can bring the name back; it may stay or be read as well as it reads, but
            # it must not take the name of another entry of its folder.
            why = "lost a letter in unzip's table" if e.lossy else \
                "the unpacker wrote a name that no garble path explains"
            if e.lossy:
                outcome.lossy += 1
            else:
                outcome.altered += 1
            how = "kept as unpacked" if e.final == e.unpacked else f"became {final}"
            outcome.notes.append(f"{why}: {e.true!r}, unpacked as {e.unpacked!r}, {how}{told}")
            if e.final in siblings:
                fails.append(f"{e.true!r} ({why}) took the name of another entry: {final}")
        else:
            fails.append(f"{e.true!r}: archived as {e.archived!r}, unpacked as {e.unpacked!r}, "
                         f"cyrfix-full left {final}{told}")

    # 5. A second run changes nothing.
    again = run_full(binary, out, [], env)
    if again.returncode != 0 or again.stdout or walk(out) != after:
        fails.append(f"the second run exited {again.returncode}, printed {again.stdout[:300]!r}")


# --- The run --------------------------------------------------------------------------------

def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--locale-dir", default="",
                    help="where to make a UTF-8 locale the system lacks (kept for the next run)")
    ap.add_argument("--full", action="store_true", help="more names and archive kinds (minutes)")
    ap.add_argument("--keep", action="store_true", help="keep the unpacked trees")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"SKIPPED: no program at {binary}")
        return SKIP

    start = time.monotonic()
    unpackers = [u for u in UNPACKERS if installed(u)]
    missing = [u.name for u in UNPACKERS if u not in unpackers]
    locale_list, locale_notes = locales(os.path.abspath(args.locale_dir) if args.locale_dir
                                        else "")
    print(f"unpack test: unpackers {', '.join(u.name for u in unpackers)}"
          + (f" (not installed: {', '.join(missing)})" if missing else "")
          + f"; locales {', '.join(name for name, _ in locale_list)}", flush=True)
    for note in locale_notes:
        print(f"  locale left out: {note}")

    tree = TREE + (corpus_tree(300) if args.full else [])
    tmp = tempfile.mkdtemp(prefix="cyrfix-unpack-").encode()
    outcomes = []
    for kind in kinds(args.full):
        named = names_for(tree, CODECS[kind.code_page])
        members = [ar.Member(enc, None if is_dir else content_of(i))
                   for i, (_, enc, is_dir) in enumerate(named)]
        archive = os.path.join(tmp, kind.label.replace(" ", "-").encode() +
                               (b".zip" if kind.fmt == "zip" else b".tar"))
        with open(archive, "wb") as f:
            f.write(kind.archive(members))
        for unpacker in unpackers:
            if kind.fmt not in unpacker.formats:
                continue
            for locale_name, extra in locale_list:
                env = dict(os.environ, LC_ALL=locale_name, **extra)
                outcome = Outcome(kind, unpacker.name, locale_name)
                outcomes.append(outcome)
                out = os.path.join(tmp, b"%d" % len(outcomes))
                os.mkdir(out)
                done = subprocess.run(unpacker.command(os.fsdecode(archive), os.fsdecode(out)),
                                      env=env, capture_output=True, timeout=60)
                if done.returncode != 0:
                    outcome.notes.append(f"{unpacker.name} exited {done.returncode}: "
                                         f"{done.stderr[-200:]!r}")
                entries = [Entry(true, enc.rsplit(b"/", 1)[-1], is_dir=is_dir,
                                 content=m.content)
                           for (true, enc, is_dir), m in zip(named, members)]
                check_tree(binary, out, entries, outcome, env, kind.code_page)
                outcome.tree = out
                if not outcome.fails and not args.keep:
                    shutil.rmtree(out)

    report(outcomes, locale_list)
    failed = [o for o in outcomes if o.fails]
    print_failures(failed)
    print(f"unpack test: {len(outcomes)} unpacked trees in {time.monotonic() - start:.1f}s")
    if failed:
        print(f"unpack test: FAILED in {len(failed)} trees; kept in {tmp.decode()}")
        return 1
    if not args.keep:
        shutil.rmtree(tmp)
    print("unpack test: every tree restored" + (
        ", apart from the names that lost a letter in unzip's table (above)"
        if any(o.lossy for o in outcomes) else "") + (
        ", apart from the names whose letters unzip's table merged (left as unpacked: *mN)"
        if any(o.merged for o in outcomes) else "") + (
        ", apart from the names that unpackers wrote beyond any garble path (above)"
        if any(o.altered or o.unpacker_lost for o in outcomes) else ""))
    return 0


def print_failures(failed: list) -> None:
    """Each failure once for the trees of an archive kind and unpacker that failed alike."""
    groups = {}
    for o in failed:
        groups.setdefault((o.kind.label, o.unpacker, tuple(o.fails)), []).append(o)
    for (label, unpacker, fails), trees in groups.items():
        where = ", ".join(f"{o.locale} ({o.tree.decode()})" for o in trees)
        print(f"FAIL: {label}, unpacked by {unpacker}, in the locales {where}:")
        for f in fails:
            print(f"  {f}")


def report(outcomes: list, locale_list: list) -> None:
    """The table: a row for each archive kind and unpacker, a column for each locale."""
    names = [name for name, _ in locale_list]
    rows = {}
    for o in outcomes:
        rows.setdefault((o.kind.label, o.unpacker), {})[o.locale] = o
    width = max(len(f"{k} / {u}") for k, u in rows) + 2
    print()
    print("Names right after cyrfix-full / names with Cyrillic letters. =: all arrived right; "
          "*N: N lost a letter in unzip's table;")
    print("mN: N had letters that unzip's table merged, and stayed as unpacked;")
    print("uN: the unpacker left out N entries or wrote N names beyond any garble path; "
          "!: the tree failed a check.")
    print(f"{'archive / unpacker':<{width}}" + "".join(f"{n:>13}" for n in names) + "  paths named")
    for (label, unpacker), by_locale in rows.items():
        cells, paths = [], collections.Counter()
        for n in names:
            o = by_locale.get(n)
            if o is None:
                cells.append(f"{'-':>13}")
                continue
            paths.update(o.paths)
            cell = f"{o.right}/{o.total}"
            if o.arrived == o.total:
                cell += "="
            if o.lossy:
                cell += f"*{o.lossy}"
            if o.merged:
                cell += f"m{o.merged}"
            if o.altered + o.unpacker_lost:
                cell += f"u{o.altered + o.unpacker_lost}"
            if o.fails:
                cell += "!"
            cells.append(f"{cell:>13}")
        shown = ", ".join(p for p, _ in paths.most_common())
        print(f"{label + ' / ' + unpacker:<{width}}" + "".join(cells) + "  " + (shown or "-"))
    notes = collections.Counter(n for o in outcomes for n in o.notes)
    if notes:
        print()
        for note, count in sorted(notes.items()):
            print(f"  {note}" + (f" ({count} trees)" if count > 1 else ""))
    print()


if __name__ == "__main__":
    sys.exit(main())
