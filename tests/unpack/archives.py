"""Zip and tar archives written byte for byte as Windows software writes them, for the test that
unpacks them with the unpackers people use on Linux (unpack_test.py).

Neither zipfile nor tarfile can be made to write every one of these (zipfile writes a name that
is not ASCII only as UTF-8 with the UTF-8 flag; tarfile puts such a name in a pax header as
UTF-8), so both formats are written here with struct, from the name bytes as they are: the
archive holds exactly the bytes that the Windows program would have stored.
"""

import dataclasses
import struct
import zlib

# --- Zip ------------------------------------------------------------------------------------

# "Version made by": the upper byte names the host system, the lower one the version of the
# format the writer knows (20 = 2.0, 63 = 6.3). Windows' own compressed folders and most older
# tools write MS-DOS/FAT; tools that store NTFS times write NTFS. Info-ZIP's unzip converts the
# names of archives made by FAT (and by NTFS 5.0) from the OEM code page, and takes other
# NTFS names as they are, so both appear here ("ntfs50", NTFS 5.0, in the longer run).
MADE_BY = {"fat": 0x0014, "ntfs": 0x0A3F, "ntfs50": 0x0A32}
NEEDED = 20
UTF8_FLAG = 0x0800
# 2020-05-01 12:00:00 as MS-DOS time and date.
DOS_TIME = (12 << 11) | (0 << 5) | 0
DOS_DATE = ((2020 - 1980) << 9) | (5 << 5) | 1
# MS-DOS attributes in the low byte of the external attributes.
ATTR_DIRECTORY = 0x10
ATTR_ARCHIVE = 0x20


@dataclasses.dataclass(frozen=True)
class Member:
    """One entry of an archive: its path as the archive stores it (bytes, "/" between the
    parts; a folder without a trailing "/"), and a file's content (None for a folder)."""
    path: bytes
    content: bytes | None

    @property
    def is_dir(self) -> bool:
        return self.content is None


def zip_archive(members: list[Member], made_by: str, utf8_flag: bool) -> bytes:
    """A zip of stored (uncompressed) entries, folders as entries of their own with a trailing
    "/" as Windows writes them, every name exactly the bytes given."""
    flags = UTF8_FLAG if utf8_flag else 0
    local, central = bytearray(), bytearray()
    for m in members:
        name = m.path + b"/" if m.is_dir else m.path
        data = b"" if m.is_dir else m.content
        crc = zlib.crc32(data)
        offset = len(local)
        # Local header: signature, version needed, flags, method (0: stored), time, date,
        # CRC-32, compressed size, size, name length, extra length.
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, NEEDED, flags, 0, DOS_TIME, DOS_DATE,
                             crc, len(data), len(data), len(name), 0) + name + data
        # Central header: as above after "version made by", then comment length, disk,
        # internal attributes, external attributes, the local header's offset.
        attributes = ATTR_DIRECTORY if m.is_dir else ATTR_ARCHIVE
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, MADE_BY[made_by], NEEDED, flags,
                               0, DOS_TIME, DOS_DATE, crc, len(data), len(data), len(name), 0, 0,
                               0, 0, attributes, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(local), 0)
    return bytes(local + central + end)


# --- Tar ------------------------------------------------------------------------------------

BLOCK = 512
RECORD = 20 * BLOCK  # the default blocking factor of tar: the archive ends on a whole record
MTIME = 1588334400  # 2020-05-01 12:00:00 UTC


def _octal(value: int, size: int) -> bytes:
    """A numeric field: octal digits, zero-padded, ending in NUL."""
    return b"%0*o\0" % (size - 1, value)


def _header(name: bytes, size: int, typeflag: bytes, magic: bytes, prefix: bytes = b"",
            mode: int = 0o644) -> bytes:
    """One 512-byte header block with its checksum."""
    assert len(name) <= 100 and len(prefix) <= 155, (name, prefix)
    fields = [
        name.ljust(100, b"\0"),
        _octal(mode, 8), _octal(0, 8), _octal(0, 8),  # mode, uid, gid
        _octal(size, 12), _octal(MTIME, 12),
        b" " * 8,  # the checksum, counted as blanks while it is computed
        typeflag,
        b"\0" * 100,  # link name
        magic,  # magic and version: b"ustar\x0000" (POSIX) or b"ustar  \x00" (GNU)
        b"\0" * 32, b"\0" * 32,  # user and group names
        _octal(0, 8), _octal(0, 8),  # device numbers
        prefix.ljust(155, b"\0"),
    ]
    block = b"".join(fields).ljust(BLOCK, b"\0")
    checksum = b"%06o\0 " % sum(block)
    return block[:148] + checksum + block[156:]


def _data(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % BLOCK)


def _ustar_split(path: bytes) -> tuple[bytes, bytes]:
    """(prefix, name) of a POSIX ustar header: a long path is cut at a "/" so that the last
    part fits the 100-byte name field and the rest the 155-byte prefix."""
    if len(path) <= 100:
        return b"", path
    for cut in range(len(path) - 1, 0, -1):
        if path[cut:cut + 1] == b"/" and len(path) - cut - 1 <= 100 and cut <= 155:
            return path[:cut], path[cut + 1:]
    raise ValueError(f"{path!r} does not fit a ustar header")


def _pax_record(key: bytes, value: bytes) -> bytes:
    """"LENGTH key=value\\n", LENGTH counting its own digits."""
    body = b" " + key + b"=" + value + b"\n"
    length = len(body) + 1
    while len(b"%d" % length) + len(body) != length:
        length += 1
    return b"%d" % length + body


def tar_archive(members: list[Member], kind: str) -> bytes:
    """A tar in one of three forms, every name exactly the bytes given:
    - "ustar": POSIX ustar, a long path cut into prefix and name;
    - "gnu": GNU tar's format, a path longer than 100 bytes in a "././@LongLink" entry;
    - "pax": POSIX pax, every name that is not ASCII in an extended header as its raw bytes
      with hdrcharset=BINARY (how the format stores a name in a code page other than UTF-8),
      the ustar header beside it holding the name as ustar holds it (cut short where it does
      not fit), as libarchive writes it;
    - "pax-nocharset": the same without hdrcharset, as writers do that copy the name's bytes
      into the header whatever they are (a reader that takes the record for UTF-8 as the format
      says finds none).
    Folders are entries of type "5" with a trailing "/"."""
    magic = b"ustar  \0" if kind == "gnu" else b"ustar\x0000"
    out = bytearray()
    for m in members:
        path = m.path + b"/" if m.is_dir else m.path
        typeflag = b"5" if m.is_dir else b"0"
        mode = 0o755 if m.is_dir else 0o644
        data = b"" if m.is_dir else m.content
        if kind == "gnu":
            if len(path) > 100:
                out += _header(b"././@LongLink", len(path) + 1, b"L", magic)
                out += _data(path + b"\0")
            out += _header(path[:100], len(data), typeflag, magic, mode=mode)
        elif kind == "ustar":
            prefix, name = _ustar_split(path)
            out += _header(name, len(data), typeflag, magic, prefix, mode)
        elif kind in ("pax", "pax-nocharset"):
            if not path.isascii() or len(path) > 100:
                records = _pax_record(b"path", path)
                if kind == "pax":
                    records = _pax_record(b"hdrcharset", b"BINARY") + records
                out += _header(b"PaxHeader/" + path.rsplit(b"/", 1)[-1][:80], len(records), b"x",
                               magic)
                out += _data(records)
            try:
                prefix, name = _ustar_split(path)
            except ValueError:
                prefix, name = b"", path[:100]
            out += _header(name, len(data), typeflag, magic, prefix, mode)
        else:
            raise ValueError(kind)
        out += _data(data)
    out += b"\0" * (2 * BLOCK)
    out += b"\0" * (-len(out) % RECORD)
    return bytes(out)
