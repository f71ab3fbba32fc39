"""The installer formats as the loader reads them, written and read once for
every test: the offset table in the loader's resources, the SetupDataId,
the setup records, blocks framed in CRC-checked chunks, LZMA streams behind
their 5-byte header, messages data blocks, the call transform, whole
installers laid out as kesh lays them out, and the job and log of keshrun,
taken from the header that kesh and keshrun share. Raises ValueError for
bytes that are not in the form asked for."""

import lzma
import os
import re
import struct
import zlib
from dataclasses import dataclass, field
from types import SimpleNamespace
from typing import Optional

# --- The PE resources the offset table lives in ---------------------------------

RT_RCDATA = 10


class PeImage:
    """The headers of a PE file: its COFF header's time stamp, its optional
    header's magic, its data directories, its sections and where an RVA
    lies in the file."""

    IMPORT, RESOURCE, CERTIFICATE, DELAY_IMPORT = 1, 2, 4, 13  # data directory indexes

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, self.time_stamp = struct.unpack_from("<HI", data, pe + 6)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self._directories = optional + (96 if self.magic == 0x10B else 112)
        self._directory_count = struct.unpack_from("<I", data, self._directories - 4)[0]
        table = optional + optional_size
        self.section_names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii")
                              for i in range(sections)]
        self._spans = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when the file has none.
        The certificate table's "RVA" is a file offset."""
        if index >= self._directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directory_entry(index))

    def directory_entry(self, index):
        """The file offset of a data directory entry."""
        return self._directories + 8 * index

    def offset(self, rva):
        for size, address, raw_size, raw in self._spans:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError("RVA 0x%x lies in no section" % rva)

    def text(self, rva):
        """The zero-terminated text at an RVA."""
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end]


def import_names(data):
    """The DLL names of a PE file's import directory, in their order."""
    image = PeImage(data)
    names = []
    rva, _ = image.directory(PeImage.IMPORT)
    position = image.offset(rva) if rva else None
    while position is not None:
        fields = struct.unpack_from("<5I", data, position)  # the last all zero
        if not any(fields):
            break
        names.append(image.text(fields[3]))
        position += 20
    return names


def rcdata_entry(data, resource_id):
    """The file offset of an RT_RCDATA resource's data entry (its RVA and
    size), found through the resource directory."""
    image = PeImage(data)
    root = image.offset(image.directory(PeImage.RESOURCE)[0])

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<12xHH", data, directory)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return target & 0x7FFFFFFF
        raise ValueError("no resource entry %r" % wanted)

    types = entry(root, RT_RCDATA)
    names = entry(root + types, resource_id)
    return root + entry(root + names, None)


def find_rcdata(data, resource_id):
    """(file offset, size) of an RT_RCDATA resource of a PE file."""
    rva, size = struct.unpack_from("<II", data, rcdata_entry(data, resource_id))
    return PeImage(data).offset(rva), size


def resource_image(type_id, resource_id, language_id, data):
    """A PE32 image of headers and one .rsrc section that holds one
    resource: where kesh looks for a loader's offset table, without a
    loader."""
    def directory(count):
        return bytearray(16) + bytearray(8 * count)

    section = bytearray()
    for _ in range(3):  # type, name and language directories, one entry each
        section += directory(1)
    data_entry = len(section)
    section += bytearray(16)
    data_offset = len(section)
    section += data
    for level, (ident, target) in enumerate([(type_id, 24 | 0x80000000),
                                             (resource_id, 48 | 0x80000000),
                                             (language_id, data_entry)]):
        at = 24 * level
        struct.pack_into("<H", section, at + 14, 1)
        struct.pack_into("<II", section, at + 16, ident, target)
    struct.pack_into("<II", section, data_entry, 0x1000 + data_offset, len(data))
    raw_size = (len(section) + 0x1FF) & ~0x1FF
    image = bytearray(pe_headers()) + bytearray(raw_size)
    struct.pack_into("<H", image, 0x46, 1)  # one section
    optional = 0x58
    struct.pack_into("<III", image, optional + 28, 0x400000, 0x1000, 0x200)
    struct.pack_into("<II", image, optional + 56, 0x1000 + ((len(section) + 0xFFF) & ~0xFFF), 0x200)
    struct.pack_into("<H", image, optional + 68, 2)
    struct.pack_into("<II", image, optional + 96 + 8 * PeImage.RESOURCE, 0x1000, len(section))
    header = optional + 224
    image[header:header + 5] = b".rsrc"
    struct.pack_into("<IIII", image, header + 8, len(section), 0x1000, raw_size, 0x200)
    struct.pack_into("<I", image, header + 36, 0x40000040)
    image[0x200:0x200 + len(section)] = section
    return bytes(image)


def pe_headers(machine=0x014C, characteristics=0x0102):
    """The 512 bytes of headers of a PE32 executable without sections: what
    kesh pack looks at in a setup program."""
    headers = bytearray(512)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    struct.pack_into("<4sHHIIIHH", headers, 0x40, b"PE\0\0", machine, 0, 0, 0, 0, 224,
                     characteristics)
    struct.pack_into("<H", headers, 0x58, 0x10B)
    struct.pack_into("<I", headers, 0x58 + 92, 16)
    return bytes(headers)


# --- The offset table and the setup data's identification --------------------------

TABLE_RESOURCE_ID = 11111
TABLE_SIZE = 44
TABLE_SIGNATURE = bytes.fromhex("72446C507453CDE6D77B0B2A")
TABLE_FIELDS = ("Version", "TotalSize", "ProgramOffset", "ProgramSize", "ProgramCrc",
                "SetupDataOffset", "FilesOffset", "TableCrc")
TABLE_VERSION = 1
SETUP_DATA_ID = b"Tov Setup Setup Data (5.1.7)".ljust(64, b"\0")


def encode_table(fields, signature=TABLE_SIGNATURE, recompute_crc=True):
    """The 44 table bytes; TableCrc (over the first 40) is computed unless
    told to keep fields["TableCrc"]."""
    body = signature + struct.pack("<7I", *(fields[name] for name in TABLE_FIELDS[:7]))
    crc = zlib.crc32(body) if recompute_crc else fields["TableCrc"]
    return body + struct.pack("<I", crc)


def decode_table(raw):
    """(signature, fields) of the 44 table bytes."""
    if len(raw) != TABLE_SIZE:
        raise ValueError("an offset table has 44 bytes, not %d" % len(raw))
    return raw[:12], dict(zip(TABLE_FIELDS, struct.unpack("<8I", raw[12:])))


class OffsetTable:
    """The table as it lies in an installer file: the loader's resource
    RT_RCDATA 11111, at `position`."""

    def __init__(self, data):
        self.position, size = find_rcdata(data, TABLE_RESOURCE_ID)
        if size != TABLE_SIZE:
            raise ValueError("the offset table resource has %d bytes" % size)
        self.signature, self.fields = decode_table(data[self.position:self.position + TABLE_SIZE])

    def __getattr__(self, name):
        if name in TABLE_FIELDS:
            return self.fields[name]
        raise AttributeError(name)

    def encode(self, recompute_crc=True):
        return encode_table(self.fields, self.signature, recompute_crc)


# --- LZMA streams ------------------------------------------------------------------

LZMA_HEADER_SIZE = 5          # the properties byte, then the dictionary size
LZMA_MAX_PROPERTIES = 224     # pb 4, lp 4, lc 8
LZMA_MAX_DICTIONARY = 1 << 25


def lzma_properties(lc=3, lp=0, pb=2):
    return (pb * 5 + lp) * 9 + lc


def lzma_stream(content, lc=3, lp=0, pb=2, dict_size=1 << 16, properties=None,
                header_dict_size=None):
    """A stream in the blocks' form: properties byte, dictionary size, then
    raw LZMA1 data with an end mark, from liblzma's default preset as kesh
    encodes it. `properties` and `header_dict_size` put other values in the
    header than the data was encoded with."""
    encoder = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "preset": lzma.PRESET_DEFAULT,
         "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}])
    data = encoder.compress(content) + encoder.flush()
    props = lzma_properties(lc, lp, pb) if properties is None else properties
    size = dict_size if header_dict_size is None else header_dict_size
    return bytes([props]) + struct.pack("<I", size) + data


def decode_stream(stream):
    """The content of an LZMA stream in the blocks' form."""
    if len(stream) < LZMA_HEADER_SIZE:
        raise ValueError("an LZMA stream of %d bytes has no header" % len(stream))
    props, dict_size = stream[0], struct.unpack_from("<I", stream, 1)[0]
    if props > LZMA_MAX_PROPERTIES or dict_size > LZMA_MAX_DICTIONARY:
        raise ValueError("LZMA header out of range: properties %d, dictionary %d" % (props, dict_size))
    pb, rest = divmod(props, 45)
    lp, lc = divmod(rest, 9)
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": max(dict_size, 4096)}])
    return decoder.decompress(stream[LZMA_HEADER_SIZE:])


# --- Blocks ------------------------------------------------------------------------

CHUNK = 4096                  # chunk data behind each chunk's CRC-32
BLOCK_HEADER_SIZE = 9         # HeaderCrc, PayloadSize, IsCompressed


@dataclass
class Block:
    """A block as found in a file: header fields, chunk data."""
    offset: int
    header_crc: int
    payload_size: int
    is_compressed: int
    chunks: list            # (offset of the chunk's CRC, data)
    crcs: list = field(default_factory=list)  # each chunk's stored CRC-32

    @property
    def stream(self):
        return b"".join(data for _, data in self.chunks)

    @property
    def end(self):
        return self.offset + BLOCK_HEADER_SIZE + self.payload_size

    def damage(self):
        """What does not match its CRC: "header", "chunk N", or None."""
        header = struct.pack("<IB", self.payload_size, self.is_compressed)
        if zlib.crc32(header) != self.header_crc:
            return "header"
        for index, ((_, data), crc) in enumerate(zip(self.chunks, self.crcs)):
            if zlib.crc32(data) != crc:
                return "chunk %d" % index
        return None

    def content(self):
        """The block's data: the stream decoded when it is compressed."""
        return decode_stream(self.stream) if self.is_compressed else self.stream


def block_header(payload_size, is_compressed, header_crc=None):
    header = struct.pack("<IB", payload_size, is_compressed)
    crc = zlib.crc32(header) if header_crc is None else header_crc
    return struct.pack("<I", crc) + header


def frame_block(stream, is_compressed=1, payload_size=None, chunk_crc_damage=None):
    """Frames a data stream as a block: the header's CRC over its 5 bytes,
    then chunks of up to 4096 bytes, each behind its CRC-32; the chunk
    numbered `chunk_crc_damage` gets a wrong CRC."""
    body = bytearray()
    for index, start in enumerate(range(0, len(stream), CHUNK)):
        piece = stream[start:start + CHUNK]
        crc = zlib.crc32(piece)
        if index == chunk_crc_damage:
            crc ^= 1
        body += struct.pack("<I", crc) + piece
    size = len(body) if payload_size is None else payload_size
    return block_header(size, is_compressed) + bytes(body)


def decode_block(data, offset=0):
    """The block at `offset` of `data`; the chunks follow PayloadSize as far
    as the data reaches."""
    header_crc, payload_size, is_compressed = struct.unpack_from("<IIB", data, offset)
    chunks, crcs, left, position = [], [], payload_size, offset + BLOCK_HEADER_SIZE
    while left >= 5 and position + 4 < len(data):
        crcs.append(struct.unpack_from("<I", data, position)[0])
        piece = data[position + 4:position + 4 + min(CHUNK, left - 4)]
        chunks.append((position, piece))
        position += 4 + len(piece)
        left -= 4 + len(piece)
    return Block(offset, header_crc, payload_size, is_compressed, chunks, crcs)


def fitted_dictionary_size(size):
    """kesh pack's dictionary for a block of `size` bytes when it is told
    none: the smallest of 2^n and 1.5 * 2^n bytes from 64 KiB that holds
    it, at most the reader's limit."""
    candidate = 1 << 16
    while candidate < LZMA_MAX_DICTIONARY:
        if size <= candidate:
            return candidate
        if size <= candidate * 3 // 2:
            return candidate * 3 // 2
        candidate *= 2
    return LZMA_MAX_DICTIONARY


@dataclass
class LzmaSettings:
    lc: int = 3
    lp: int = 0
    pb: int = 2
    dict_size: Optional[int] = None  # None: each block's fitted size, as kesh pack chooses when not told


def make_block(content, compress=True, settings=LzmaSettings()):
    """A block holding `content`: an LZMA stream or the bytes as they are."""
    if not compress:
        return frame_block(content, is_compressed=0)
    dict_size = settings.dict_size
    if dict_size is None:
        dict_size = fitted_dictionary_size(len(content))
    return frame_block(lzma_stream(content, settings.lc, settings.lp, settings.pb, dict_size),
                       is_compressed=1)


# --- Setup records -----------------------------------------------------------------

HEADER_STRINGS, HEADER_FIXED = 29, 178
ENTRY_STRINGS, ENTRY_FIXED = 10, 24
ENTRY_MESSAGES_STRING = 6
# Where the loader reads its fields in the fixed parts.
HEADER_ENTRY_COUNT, HEADER_LANGUAGE_DETECTION, HEADER_NO_STARTUP_PROMPT = 32, 168, 172
ENTRY_LANGUAGE_ID, ENTRY_CODE_PAGE = 0, 4


def record(strings, fixed):
    """A record: each string behind its int32 length, then the fixed part."""
    return b"".join(struct.pack("<i", len(s)) + s for s in strings) + bytes(fixed)


@dataclass
class SetupHeader:
    prompt_name: bytes = b""
    language_entry_count: int = 0
    language_detection: int = 0
    no_startup_prompt: int = 0
    strings: list = None    # the other 28 strings; empty when None

    def encode(self):
        fixed = bytearray(HEADER_FIXED)
        struct.pack_into("<i", fixed, HEADER_ENTRY_COUNT, self.language_entry_count)
        fixed[HEADER_LANGUAGE_DETECTION] = self.language_detection
        fixed[HEADER_NO_STARTUP_PROMPT] = self.no_startup_prompt
        return record([self.prompt_name] + (self.strings or [b""] * (HEADER_STRINGS - 1)), fixed)


@dataclass
class LanguageEntry:
    name: bytes = b""
    language_id: int = 0
    code_page: int = 0
    messages_data: bytes = b""

    def encode(self):
        strings = [b""] * ENTRY_STRINGS
        strings[0], strings[ENTRY_MESSAGES_STRING] = self.name, self.messages_data
        return record(strings, struct.pack("<II", self.language_id, self.code_page) +
                      bytes(ENTRY_FIXED - 8))


def encode_setup_records(header, entries):
    return header.encode() + b"".join(entry.encode() for entry in entries)


class _Reader:
    def __init__(self, data):
        self.data, self.position = data, 0

    def take(self, size):
        if size < 0 or self.position + size > len(self.data):
            raise ValueError("the setup records end at %d, inside a field of %d bytes at %d"
                             % (len(self.data), size, self.position))
        piece = self.data[self.position:self.position + size]
        self.position += size
        return piece

    def string(self):
        return self.take(struct.unpack("<i", self.take(4))[0])


def decode_setup_records(data):
    """(SetupHeader, [LanguageEntry]) of setup data; the header's
    LanguageEntryCount says how many entries follow."""
    reader = _Reader(data)
    strings = [reader.string() for _ in range(HEADER_STRINGS)]
    fixed = reader.take(HEADER_FIXED)
    header = SetupHeader(strings[0], struct.unpack_from("<i", fixed, HEADER_ENTRY_COUNT)[0],
                         fixed[HEADER_LANGUAGE_DETECTION], fixed[HEADER_NO_STARTUP_PROMPT],
                         strings[1:])
    entries = []
    for _ in range(max(header.language_entry_count, 0)):
        strings = [reader.string() for _ in range(ENTRY_STRINGS)]
        language_id, code_page = struct.unpack("<II", reader.take(ENTRY_FIXED)[:8])
        entries.append(LanguageEntry(strings[0], language_id, code_page,
                                     strings[ENTRY_MESSAGES_STRING]))
    return header, entries


# --- Messages data blocks ----------------------------------------------------------

MESSAGES_DATA_ID = b"Kesh Setup Messages (5.1.0)".ljust(64, b"\0")
MESSAGE_COUNT = 207
MESSAGES_HEADER_SIZE = 80


def _message_bytes(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


def messages_block(messages, count=MESSAGE_COUNT, texts=MESSAGE_COUNT, tail=b"",
                   identification=MESSAGES_DATA_ID, total_size=None, total_size_not=None,
                   crc=None, last_byte=None):
    """A messages data block: `texts` terminated texts (id -> text from
    `messages`, the rest empty) and `tail`; every header field can be set
    wrong on its own, the others stay consistent with what was written."""
    body = b"".join(_message_bytes(messages.get(i, b"")) + b"\0" for i in range(texts)) + tail
    if last_byte is not None:
        body = body[:-1] + bytes([last_byte])
    size = MESSAGES_HEADER_SIZE + len(body) if total_size is None else total_size
    size_not = (~size & 0xFFFFFFFF) if total_size_not is None else total_size_not
    checksum = zlib.crc32(body) if crc is None else crc
    return identification + struct.pack("<iIII", count, size, size_not, checksum) + body


def decode_messages(block):
    """The 207 texts of a sound messages data block, as a list."""
    if len(block) <= MESSAGES_HEADER_SIZE or block[:64] != MESSAGES_DATA_ID:
        raise ValueError("not a messages data block")
    count, size, size_not, crc = struct.unpack_from("<iIII", block, 64)
    body = block[MESSAGES_HEADER_SIZE:]
    if (count != MESSAGE_COUNT or size != len(block) or size_not != ~size & 0xFFFFFFFF
            or crc != zlib.crc32(body) or body[-1:] != b"\0"):
        raise ValueError("a damaged messages data block")
    texts = body.split(b"\0")
    if len(texts) <= MESSAGE_COUNT:
        raise ValueError("a messages data block with %d texts" % (len(texts) - 1))
    return texts[:MESSAGE_COUNT]


# --- The call transform ------------------------------------------------------------

_CALL_OPCODE = re.compile(b"[\xE8\xE9]")


def convert_call_targets(program, encode):
    """The program with every E8/E9 operand made absolute (encode) or
    relative again: the operand plus or minus the offset just behind it."""
    data = bytearray(program)
    end, at = len(data) - 4, 0
    while at < end:
        found = _CALL_OPCODE.search(data, at, end)
        if not found:
            break
        at = found.start() + 5
        value = struct.unpack_from("<I", data, at - 4)[0]
        struct.pack_into("<I", data, at - 4, (value + at if encode else value - at) & 0xFFFFFFFF)
    return bytes(data)


# --- Whole installers --------------------------------------------------------------

@dataclass
class Installer:
    """What an installer is made of; build() lays it out as kesh does."""
    loader: bytes
    program: bytes
    header: SetupHeader
    entries: list = field(default_factory=list)
    files: bytes = b""
    compress: bool = True
    settings: LzmaSettings = field(default_factory=LzmaSettings)

    def build(self):
        """The loader with its table filled in, the files data, the SetupDataId
        and the setup block, the program block."""
        table_position, size = find_rcdata(self.loader, TABLE_RESOURCE_ID)
        if size != TABLE_SIZE:
            raise ValueError("the offset table resource has %d bytes" % size)
        out = bytearray(self.loader)
        fields = dict(Version=TABLE_VERSION, FilesOffset=len(out))
        out += self.files
        fields["SetupDataOffset"] = len(out)
        out += SETUP_DATA_ID + make_block(encode_setup_records(self.header, self.entries),
                                          self.compress, self.settings)
        fields.update(ProgramOffset=len(out), ProgramSize=len(self.program),
                      ProgramCrc=zlib.crc32(self.program))
        out += make_block(convert_call_targets(self.program, True), self.compress, self.settings)
        fields["TotalSize"] = len(out)
        out[table_position:table_position + TABLE_SIZE] = encode_table(fields)
        return bytes(out)


@dataclass
class Unpacked:
    """An installer read back: its table, records and program."""
    table: dict
    header: SetupHeader
    entries: list
    files: bytes
    program: bytes


def unpack(data):
    """Reads an installer as the loader does; ValueError names the first
    part that is not sound."""
    table = OffsetTable(data)
    if table.signature != TABLE_SIGNATURE or zlib.crc32(table.encode()[:40]) != table.TableCrc:
        raise ValueError("the offset table is damaged")
    if table.TotalSize > len(data):
        raise ValueError("the file is shorter than TotalSize")
    at = table.SetupDataOffset
    if data[at:at + 64] != SETUP_DATA_ID:
        raise ValueError("no SetupDataId at %d" % at)
    blocks = []
    for name, offset in (("setup data", at + 64), ("program", table.ProgramOffset)):
        block = decode_block(data, offset)
        if block.damage() or block.end > len(data):
            raise ValueError("the %s block is damaged (%s)" % (name, block.damage() or "its end"))
        blocks.append(block.content())
    header, entries = decode_setup_records(blocks[0])
    program = convert_call_targets(blocks[1][:table.ProgramSize], False)
    if len(program) != table.ProgramSize or zlib.crc32(program) != table.ProgramCrc:
        raise ValueError("the program does not match ProgramSize and ProgramCrc")
    files = data[table.FilesOffset:table.SetupDataOffset]
    return Unpacked(dict(table.fields), header, entries, files, program)


# --- keshrun's job and log, named as tools/RunProtocol.h names them ------------------

RUN_PROTOCOL_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                   "tools", "RunProtocol.h")
_RUN_VERSION = re.compile(r"^constexpr uint32_t RunProtocolVersion = (\d+);$", re.M)
_RUN_NAMESPACE = re.compile(r"^namespace (\w+) \{$(.*?)^\}  // namespace \1$", re.M | re.S)
_RUN_NAME = re.compile(r'^constexpr (T\w+) (\w+)\{"([^"]+)"\};', re.M)
_RUN_WORD = re.compile(r'^constexpr char (\w+)\[\] = "([^"]+)";$', re.M)


@dataclass(frozen=True)
class RunName:
    """A job key, an event or a member: its name in the file and its type
    in the header (TFlagKey, THexMember, ...)."""
    name: str
    kind: str


def read_run_protocol(path=RUN_PROTOCOL_HEADER):
    """The header's version, its job keys, events and members (namespaces of
    RunName by the header's identifiers) and its words (the answers that are
    no button)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    version = _RUN_VERSION.search(text)
    tables = {space: SimpleNamespace(**{ident: RunName(name, kind)
                                        for kind, ident, name in _RUN_NAME.findall(body)})
              for space, body in _RUN_NAMESPACE.findall(text)}
    if not version or set(tables) != {"JobKeys", "LogEvents", "LogMembers"}:
        raise ValueError("%s does not declare the protocol as this module reads it" % path)
    words = SimpleNamespace(**dict(_RUN_WORD.findall(text)))
    return SimpleNamespace(version=int(version.group(1)), job=tables["JobKeys"],
                           events=tables["LogEvents"], members=tables["LogMembers"], words=words)


RUN_PROTOCOL = read_run_protocol()


def run_job_line(key, *values):
    """One line of a job file, in the form of the key's type: text as it is,
    bytes as hex, a variable as (name, value bytes), a version as (version,
    image name bytes)."""
    encoders = {
        "TFlagKey": lambda: [],
        "TTextKey": lambda text: [text],
        "THexKey": lambda data: [data.hex()],
        "TNumberKey": lambda number: ["%d" % number],
        "TVariableKey": lambda name, value: ["%s=%s" % (name, value.hex())],
        "TVersionKey": lambda version, image: [version, image.hex()],
    }
    return " ".join([key.name] + encoders[key.kind](*values))


def run_events(log, event):
    """The log's lines of one event (a RunName of RUN_PROTOCOL.events)."""
    return [line for line in log if line[RUN_PROTOCOL.members.Event.name] == event.name]


def run_member(line, member):
    """A member of a log line in its type: bytes for hex (None for null)."""
    value = line[member.name]
    if member.kind == "THexMember" and value is not None:
        return bytes.fromhex(value)
    return value
