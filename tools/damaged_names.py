"""Names as they arrive from old archives: Russian text written in code page 866, read back as
Mac OS Roman, and stored decomposed (a base letter followed by a combining mark), the way a
Mac file system keeps them."""

import unicodedata


def damage(name: str) -> str:
    """The damaged form of a Cyrillic name, as a str (encode with UTF-8 for the file system)."""
    return unicodedata.normalize("NFD", name.encode("cp866").decode("mac_roman"))


# Words whose damaged forms the tool repairs exactly back (upper-case letters in code page 866
# land on accented Mac OS Roman letters that it knows; most lower-case ones land on symbols).
WORDS = [
    "КАРТА", "МАРТ", "ЗАКАТ", "ПАРК", "ПАПКА", "СТАРТ", "ТРАССА", "МАСКА", "СКАЗКА",
    "ЗАКАЗ", "ПАСТА", "ТАРА", "КАСКА", "ПАКТ", "СМАРТ", "РАМКА", "ЛАМПА", "ПЛАН", "КЛАН",
    "ТАКСА", "МАТ", "ТАЗ", "КРАН", "ЛАК", "ПАР", "САЛАТ", "ТРАКТ", "ЛАСКА", "КАЛАН",
]
