#!/usr/bin/env python3
"""Writes the named seeds of every fuzz target: usage
make_seeds.py [--kesh KESH] TOP, which writes TOP/<target>/seed-<name>.
The installer seeds are packed by kesh (default build/native/tools/kesh/kesh)
around a stand-in loader and then cut down to the offset table and the
installer data. fuzz/README.md says what each seed holds."""

import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, 'tests'))

import formats  # noqa: E402  (after the path it is found on)
from formats import lzma_stream  # noqa: E402



def setup_data():
    header = formats.SetupHeader(b'Demo', language_entry_count=2,
                                 strings=[b''] * 27 + [b'x' * 5000])
    entry = lambda name: formats.LanguageEntry(name, 0x0409, 1252, b'M' * 300)
    return formats.encode_setup_records(header, [entry(b'english'), entry(b'deutsch')])


def sample_program(count):
    """x86-like code: call opcodes with operands the transform changes."""
    return b''.join(bytes([0xE8, i & 255, (i >> 8) & 255, 0, 0, 0x90]) + b'code%d' % i
                    for i in range(count))


def pe_program(code):
    """The code behind the 512 bytes of headers of a PE32 executable without
    sections: what kesh pack requires of a setup program."""
    return formats.pe_headers() + code


def messages_block(texts):
    return formats.messages_block(dict(enumerate(texts)), texts=len(texts))


def messages_seeds():
    texts = [b''] * formats.MESSAGE_COUNT
    texts[68] = b'Error'
    texts[152] = b'This will install %1.\nDo you wish to continue?'
    full = messages_block(texts)
    short = messages_block([b'only', b'two'])  # header right, 205 texts missing
    return {
        # control 0: the block as it stands; 1: sizes and CRC fitted; 3: the header as well
        'valid': bytes([0]) + full,
        'valid_fitted': bytes([1]) + full,
        'texts_beyond_the_last': bytes([1]) + full + b'extra\0',
        'too_few_texts': bytes([0]) + short,
        'header_fitted': bytes([3]) + bytes(80) + b'a\0' * 210,
        'last_byte_not_zero': bytes([1]) + full + b'x',
    }


def command_line_seeds():
    return {
        'options': b'"C:\\my dir\\setup.exe" /SP- /Lang=Deutsch "/lang=English" x',
        'quotes': b'setup.exe a"b c"d "" """" "/SP-" " e',
        'separators': b'p\t/sp-\x01/LANG=\r\n\x1f"\x7f\x81\\" /Lang=',
        'no_program_name': b'   /Lang=x "/Lang=y z"',
    }


# --- Seeds of kesh's readers of authors' files -------------------------------

# The code pages the control byte of those targets picks (fuzz/AuthorFiles.h).
AUTHOR_CODE_PAGES = [0, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257,
                     1258, 65001]


def code_page_control(code_page):
    return AUTHOR_CODE_PAGES.index(code_page)


def starter(name):
    with open(os.path.join(TOP, 'examples', 'languages', name), 'rb') as f:
        return f.read()


def messages_text_seeds():
    return {
        'english': bytes([code_page_control(0)]) + starter('english.txt'),
        'japanese': bytes([code_page_control(932)]) + starter('japanese.txt'),
        'vietnamese': bytes([code_page_control(1258)]) + starter('vietnamese.txt'),
        'decomposed_german': bytes([code_page_control(1252)]) +
        '\ufeff68=Fe\u0301hler\r\n152=Mo\u0308chten Sie %1 \\x41\\t\\\\?\r\n'.encode('utf-8'),
        'errors': bytes([code_page_control(1251)]) + b'# refused: an escape\n1=ok\n2=C:\\Program\n',
    }


def description_seeds():
    with open(os.path.join(TOP, 'examples', 'setup.ini'), 'rb') as f:
        setup = f.read()
    # Bit 0 of the control byte puts a [Setup] and a [Language] section of the
    # code page that bits 1 to 4 pick before the description.
    header = lambda code_page: bytes([1 | code_page_control(code_page) << 1])
    return {
        'examples_setup': bytes([0]) + setup + b'\0' + starter('german.txt'),
        'header_korean': header(949) + b'\0' + starter('korean.txt'),
        'second_language': header(1255) + ('[Language]\nName=He\u0301\nLanguageId=0x040D\n'
                                           'CodePage=1255\nMessages=m.txt\nMessagesEncoding=cp1255\n'
                                           '[Language]\nMessagesRaw=missing.bin\n').encode('utf-8') +
        b'\0' + '152=\u05e9\u05dc\u05d5\u05dd %1\n'.encode('cp1255'),
    }


def code_page_seeds():
    seed = lambda code_page, text: bytes([code_page_control(code_page)]) + text
    return {
        'german': seed(1252, 'Möchten Sie 5 € zahlen?'.encode('utf-8')),
        'vietnamese_decomposed': seed(1258, 'Vie\u0323\u0302t Nam e\u0302\u0323'.encode('utf-8')),
        'hebrew': seed(1255, '\u05e9\u05c1\u05dc\u05d5\u05dd \ufb2a'.encode('utf-8')),
        'japanese': seed(932, '表示 ¥ \uff65 \u2252'.encode('utf-8')),
        'hangul_jamo': seed(949, '\u1112\u1161\u11ab \uf900 \uac00'.encode('utf-8')),
        'not_utf8': seed(1250, b'ab\xc3(\xed\xa0\x80\xf4\x90\x80\x80'),
    }


# --- Installer seeds ----------------------------------------------------------


def stand_in_loader():
    """RT_RCDATA 11111 (44 zero bytes, language 0x0409) in a PE32 image: all
    kesh needs of a loader."""
    return formats.resource_image(formats.RT_RCDATA, formats.TABLE_RESOURCE_ID, 0x0409,
                                  bytes(formats.TABLE_SIZE))


def cut_down(installer, control):
    """The control byte, the 44 table bytes and the installer file without
    the loader: every offset moved down by the loader's size (FilesOffset)."""
    table = formats.OffsetTable(installer)
    files_offset = table.FilesOffset
    for name in ('TotalSize', 'ProgramOffset', 'SetupDataOffset', 'FilesOffset'):
        table.fields[name] -= files_offset
    return bytes([control]) + table.encode() + installer[files_offset:]


def installer_seeds(kesh):
    english = os.path.join(TOP, 'examples', 'english.txt')
    german = os.path.join(TOP, 'examples', 'german.txt')
    two_languages = ('[Setup]\nPromptName=Fuzz Seed\n'
                     '[Language]\nName=English\nLanguageId=0x0409\nMessages=%s\n'
                     '[Language]\nName=Deutsch\nLanguageId=0x0407\nCodePage=1252\nMessages=%s\n'
                     % (english, german))
    one_language = ('[Setup]\nPromptName=P\nNoStartupPrompt=1\nLanguageDetection=1\n'
                    '[Language]\nName=English\nMessages=%s\n' % english)
    # Without a language entry only through the test-only entry count.
    no_language = '[Setup]\nPromptName=Nothing\nLanguageEntryCount=0\n'
    # control bits: 1 TableCrc, 2 setup block CRCs, 4 program block CRCs, 8 progress
    cases = {
        'compressed': (two_languages, sample_program(2000), [], 0x07),
        'compressed_as_is': (two_languages, sample_program(2000), [], 0x00),
        'stored': (two_languages, sample_program(300), ['--stored'], 0x0F),
        'small_dictionary': (one_language, sample_program(3000),
                             ['--lzma', 'lc=0,lp=2,pb=0,dict=4096'], 0x07),
        'no_language': (no_language, b'', [], 0x07),
        'program_over_1mib': (no_language, sample_program(2000) + b'\x90' * (1 << 20), [], 0x0F),
    }
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        loader = os.path.join(work, 'loader.exe')
        with open(loader, 'wb') as f:
            f.write(stand_in_loader())
        with open(os.path.join(work, 'files.bin'), 'wb') as f:
            f.write(b'FILES')
        for name, (description, program, options, control) in cases.items():
            for path, content in (('setup.ini', description.encode()),
                                  ('program.exe', pe_program(program))):
                with open(os.path.join(work, path), 'wb') as f:
                    f.write(content)
            out = os.path.join(work, 'setup.exe')
            subprocess.run([kesh, 'pack', '--loader', loader, '--program',
                            os.path.join(work, 'program.exe'), '--setup',
                            os.path.join(work, 'setup.ini'), '--out', out,
                            '--files', os.path.join(work, 'files.bin')] + options,
                           check=True, stdout=subprocess.DEVNULL)
            with open(out, 'rb') as f:
                seeds[name] = cut_down(f.read(), control)
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--kesh', default=os.path.join(TOP, 'build', 'native', 'tools', 'kesh', 'kesh'))
    parser.add_argument('top')
    args = parser.parse_args()

    program = sample_program(3000)
    incompressible = random.Random(1).randbytes(70000)
    seeds = {
        # control byte: bit 0 frame, bit 1 compressed, the rest the read sizes
        'block_lzma': {
            'compressed': bytes([3]) + lzma_stream(program),
            'compressed_small_pieces': bytes([3 | 4]) + lzma_stream(program[:5000], 0, 2, 0),
            'stored_as_is': bytes([0]) + formats.frame_block(program[:9000], 0),
            'compressed_as_is': bytes([0]) + formats.frame_block(lzma_stream(program[:3000]), 1),
            'input_over_64kib': bytes([3 | 8]) + lzma_stream(incompressible),
        },
        'setup_records': {
            'stored': bytes([1]) + setup_data(),
            'compressed': bytes([3 | 8]) + lzma_stream(setup_data()),
            'as_is': bytes([0]) + formats.frame_block(setup_data(), 0),
        },
        'messages': messages_seeds(),
        'command_line': command_line_seeds(),
        'messages_text': messages_text_seeds(),
        'description': description_seeds(),
        'code_pages': code_page_seeds(),
        'installer': installer_seeds(args.kesh),
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(args.top, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(args.top, target, 'seed-' + name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    sys.exit(main())
