"""File names for measuring cyrfix-full's choice, made from text that Debian packages install
and that the spelling model was not built from.

- Russian and Ukrainian names: phrases of one to six words from the translations that software
  ships (/usr/share/locale/{ru,uk}/LC_MESSAGES/*.mo, iso-codes' names of countries, regions and
  languages among them), typed as they are, in Title Case or in capitals, with digits, "№",
  blanks and extensions.
- Genuine names: accented words of the hunspell dictionaries of other languages (composed and
  decomposed), Greek and CJK phrases from the translations, the names of the files that
  installed packages list (/var/lib/dpkg/info/*.list), and Russian and Ukrainian names as they
  are.

Each message and each word falls on one side of a fixed split by its FNV-1a hash: a quarter for
tuning the decision (dev), the rest for the figures (test), so that what is measured was seen
neither by the model nor by the tuning.
"""

import gettext
import glob
import pathlib
import random
import re
import unicodedata

LOCALE = pathlib.Path("/usr/share/locale")
HUNSPELL = pathlib.Path("/usr/share/hunspell")

# The genuine languages: (dictionary, package).
GENUINE_DICTIONARIES = [
    ("de_DE", "hunspell-de-de"), ("fr", "hunspell-fr"), ("es_ES", "hunspell-es"),
    ("pt_PT", "hunspell-pt-pt"), ("it_IT", "hunspell-it"), ("pl_PL", "hunspell-pl"),
    ("cs_CZ", "hunspell-cs"), ("sk_SK", "hunspell-sk"), ("hu_HU", "hunspell-hu"),
    ("ro_RO", "hunspell-ro"), ("tr_TR", "hunspell-tr"), ("sv_SE", "hunspell-sv"),
    ("nl", "hunspell-nl"), ("da_DK", "hunspell-da"), ("el_GR", "hunspell-el"),
]

EXTENSIONS = ["", "", ".txt", ".jpg", ".docx", ".pdf", ".xlsx", ".mp3", ".zip", ".png", ".doc",
              ".tar.gz", ".JPG", ".avi", ".rtf"]

# Format directives and markup of translations, which no one types into a file name.
FORMAT = re.compile(r"%(\d+\$)?[-+ #0']*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|q|j|z|t)?[a-zA-Z%]"
                    r"|%<[A-Z0-9]+>|\{[^}]*\}|\$\{[^}]*\}|<[^>]*>|&[a-z]+;|\\[nt]|_(?=\w)")
# What a file name from Windows cannot hold, and what ends a phrase.
BREAKS = re.compile(r"[\\/:*?\"<>|\x00-\x1f\n\t.;!()\[\]]+")


def fnv1a(text: str) -> int:
    h = 0x811C9DC5
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def is_dev(text: str) -> bool:
    return fnv1a(text) % 4 == 0


def messages(lang: str) -> list[str]:
    """The distinct translated messages of every catalogue of a language, in a fixed order."""
    seen: dict[str, None] = {}
    for path in sorted(glob.glob(str(LOCALE / lang / "LC_MESSAGES" / "*.mo"))):
        with open(path, "rb") as f:
            try:
                catalog = gettext.GNUTranslations(f)._catalog
            except Exception:
                continue
        for key, value in catalog.items():
            if key and value and isinstance(value, str):
                seen.setdefault(value, None)
    return list(seen)


def is_cyrillic(c: str) -> bool:
    return "\u0400" <= c <= "\u04ff"


def segments(message: str) -> list[list[str]]:
    """The runs of words of a message between breaks, each word holding a letter or digit."""
    out = []
    for part in BREAKS.split(FORMAT.sub(" ", message)):
        words = [w.strip(",'`«»\"—–-") for w in part.split()]
        words = [w for w in words if any(c.isalnum() for c in w)]
        if words:
            out.append(words)
    return out


def phrases(lang: str, split: str) -> list[list[str]]:
    """Runs of words with a Cyrillic letter, from the messages on one side of the split."""
    out = []
    for message in messages(lang):
        if is_dev(message) != (split == "dev"):
            continue
        for words in segments(message):
            if any(is_cyrillic(c) for w in words for c in w):
                out.append(words)
    return out


def title(word: str) -> str:
    return word[:1].upper() + word[1:].lower()


def make_name(words: list[str], rng: random.Random) -> str:
    """One file name from a run of words: one to six of them, cased and decorated as people
    name files."""
    n = rng.randint(1, min(6, len(words)))
    start = rng.randint(0, len(words) - n)
    chosen = words[start:start + n]
    casing = rng.random()
    if casing < 0.5:
        pass
    elif casing < 0.75:
        chosen = [title(w) for w in chosen]
    elif casing < 0.9:
        chosen = [w.upper() for w in chosen]
    else:
        chosen = [w.lower() for w in chosen]
    sep = rng.choice([" ", " ", " ", "_", "-", ""]) if n > 1 else " "
    if sep == "" and not all(w.isalpha() and all(is_cyrillic(c) for c in w) for w in chosen):
        # Camel case joins only Cyrillic words: a word of two scripts ("ФайлWord") is never
        # taken for damage, whatever its letters.
        sep = " "
    if sep == "":
        chosen = [title(w) for w in chosen]
    name = sep.join(chosen)
    decoration = rng.random()
    if decoration < 0.1:
        name = f"{rng.randint(1, 40):02d} {name}"
    elif decoration < 0.2:
        name = f"{name} {rng.randint(1990, 2030)}"
    elif decoration < 0.25:
        name = f"№{rng.randint(1, 99)} {name}"
    elif decoration < 0.3:
        name = f"{name} № {rng.randint(1, 999)}"
    elif decoration < 0.35:
        name = f"{name} ({rng.randint(1, 9)})"
    return name + rng.choice(EXTENSIONS)


def dictionary_words(name: str) -> list[str]:
    aff = HUNSPELL / f"{name}.aff"
    dic = HUNSPELL / f"{name}.dic"
    encoding = "ISO8859-1"
    for line in aff.read_bytes().splitlines():
        if line.startswith(b"SET "):
            encoding = line[4:].strip().decode()
            break
    words = []
    for line in dic.read_bytes().decode(encoding, errors="replace").splitlines()[1:]:
        if not line or line[0] in " \t":
            continue
        word = re.split(r"[/ \t]", line, maxsplit=1)[0]
        if word:
            words.append(word)
    return words


def accented_words(name: str, split: str) -> list[str]:
    """The distinct non-ASCII words of a dictionary on one side of the split, composed."""
    out = {}
    for w in dictionary_words(name):
        w = unicodedata.normalize("NFC", w)
        if w.isascii() or is_dev(w) != (split == "dev"):
            continue
        out.setdefault(w, None)
    return list(out)


def installed_file_names() -> list[str]:
    """The distinct base names of the files that installed packages list."""
    out = {}
    for path in sorted(glob.glob("/var/lib/dpkg/info/*.list")):
        for line in pathlib.Path(path).read_bytes().splitlines():
            base = line.rsplit(b"/", 1)[-1]
            if base:
                out.setdefault(base.decode("utf-8", errors="surrogateescape"), None)
    return list(out)


NAMED = ["§§ 823 BGB.pdf", "ÅÄÖ"]
