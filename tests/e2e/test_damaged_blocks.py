"""Damaged setup data and damaged program blocks: each shows exactly one
corrupted box and ends with exit code 1, leaving nothing behind. Blocks
kesh cannot make are built with the formats module."""

import unittest

# harness first: it puts the formats module on the path.
from harness import (BUILT_IN_CORRUPT_TEXT, ENGLISH, Language, LoaderTestCase, frame_block, lzma_stream, pack,
                     patch_table, program_content, read_block, read_table, replace_program_block,
                     replace_setup_data_block, setup_data_content, xor_byte)
from formats import block_header  # noqa: E402

PROMPT = (b"Setup", b"This will install My Program. Do you wish to continue?", ("yes", "no"))
# Message 149 ends in a letter, so the box shows it with a period added.
LANGUAGE_CORRUPT = (b"Setup Error", b"Setup files damaged.", ("ok",))


def damaged_streams(content):
    """(name, block) pairs whose LZMA data is bad in one way each."""
    good = lzma_stream(content)
    return [
        ("properties 225", frame_block(lzma_stream(content, properties=225))),
        ("dictionary 33,554,433", frame_block(lzma_stream(content, header_dict_size=33554433))),
        ("a truncated stream", frame_block(good[:len(good) // 2])),
        ("only 3 bytes of stream", frame_block(good[:3])),
        ("a stream that ends early with an end mark", frame_block(lzma_stream(content[:len(content) // 2]))),
        ("a chunk CRC", frame_block(good, chunk_crc_damage=0)),
    ]


class SetupDataBlockTest(LoaderTestCase):
    """No language is loaded yet: the built-in text under the default caption."""

    def test_damaged_setup_data_is_corrupt(self):
        installer = pack(self.workspace)
        content = setup_data_content(installer)
        cases = damaged_streams(content)
        for name, block in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                replace_setup_data_block(installer, block)
                self.assert_corrupt(self.workspace.run_loader(installer, default="ok"))

    def test_damaged_framing_of_the_setup_data_is_corrupt(self):
        def header_crc(path, block):
            xor_byte(path, block.offset, 0x01)

        def payload_past_the_end(path, block):
            with open(path, "r+b") as f:
                f.seek(block.offset)
                f.write(block_header(0x7FFFFFF0, block.is_compressed))

        def chunk_data(path, block):
            xor_byte(path, block.chunks[0][0] + 10, 0x40)

        for name, damage in [("the block header CRC", header_crc),
                             ("a payload past the end of the file", payload_past_the_end),
                             ("a byte of chunk data", chunk_data)]:
            with self.subTest(name):
                installer = pack(self.workspace)
                damage(installer, read_block(installer, read_table(installer).SetupDataOffset + 64))
                self.assert_corrupt(self.workspace.run_loader(installer, default="ok"))

    def test_a_rebuilt_setup_data_block_is_read_as_before(self):
        # The fixture's own check: a block framed here is one the loader reads.
        installer = pack(self.workspace)
        replace_setup_data_block(installer, frame_block(lzma_stream(setup_data_content(installer))))
        result = self.workspace.run_loader(installer, answers=["no"])
        self.assert_boxes(result, [PROMPT])
        self.assertEqual(result.exit_code, 2)
        self.assert_clean(result)


class ProgramBlockTest(LoaderTestCase):
    """After the prompt a language is loaded: message 149 under message 68."""

    def run_accepting(self, installer):
        return self.workspace.run_loader(installer, answers=["yes"], default="ok")

    def test_damaged_program_blocks_are_corrupt(self):
        installer = pack(self.workspace)
        content = program_content(installer)
        cases = damaged_streams(content)
        for name, block in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                replace_program_block(installer, block)
                self.assert_corrupt(self.run_accepting(installer), *LANGUAGE_CORRUPT[:2],
                                    earlier=[PROMPT])

    def test_a_decoded_crc_mismatch_is_corrupt(self):
        installer = pack(self.workspace)
        content = bytearray(program_content(installer))
        content[len(content) // 2] ^= 0xFF
        replace_program_block(installer, frame_block(lzma_stream(bytes(content))))
        self.assert_corrupt(self.run_accepting(installer), *LANGUAGE_CORRUPT[:2], earlier=[PROMPT])

    def test_a_program_size_beyond_its_block_is_corrupt_not_out_of_memory(self):
        # With a matching TableCrc: memory follows the data, so the block's
        # end decides, however much ProgramSize asks for.
        for size in (0x40000000, 0x70000000, 0x7FFFFFFF):
            with self.subTest(size=hex(size)):
                installer = pack(self.workspace)
                patch_table(installer, ProgramSize=size)
                self.assert_corrupt(self.run_accepting(installer), *LANGUAGE_CORRUPT[:2],
                                    earlier=[PROMPT])

    def test_damaged_framing_of_the_program_block_is_corrupt(self):
        for name, where in [("the block header CRC", lambda b: b.offset + 4),
                            ("a byte of the last chunk", lambda b: b.chunks[-1][0] + 4)]:
            with self.subTest(name):
                installer = pack(self.workspace)
                xor_byte(installer, where(read_block(installer, read_table(installer).ProgramOffset)))
                self.assert_corrupt(self.run_accepting(installer), *LANGUAGE_CORRUPT[:2],
                                    earlier=[PROMPT])

    def test_without_message_149_the_built_in_text_is_shown(self):
        messages = {k: v for k, v in ENGLISH.items() if k != 149}
        installer = pack(self.workspace, languages=[Language(messages=messages)])
        patch_table(installer, ProgramCrc=read_table(installer).ProgramCrc ^ 1)
        self.assert_corrupt(self.run_accepting(installer), b"Setup Error", BUILT_IN_CORRUPT_TEXT,
                            earlier=[PROMPT])


if __name__ == "__main__":
    unittest.main()
