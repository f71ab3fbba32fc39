"""The built loader's size tricks hold: its sections are the ones the
linker script leaves (no .CRT or .tls of their own, each of which would
take at least 512 bytes of every installer), the link map shows neither
libgcc's C personality, libstdc++'s verbose terminate handler, the C
run time's pseudo-relocation pass nor libstdc++'s per-thread exception
globals linked (loader/LeanRuntime.cpp replaces them), and the stripped loader stays
within its byte budget. A toolchain on which a trick no longer applies
fails here instead of giving a larger loader silently."""

import os
import re
import unittest

from keshtest import LOADER
from formats import PeImage  # noqa: E402 (keshtest puts it on the path)

LINK_MAP = os.path.join(os.path.dirname(LOADER), "setupldr.map")
BYTE_BUDGET = 98304
SECTIONS = [".text", ".data", ".rdata", ".eh_fram", ".bss", ".idata", ".rsrc", ".reloc"]

# Archive members that only arrive when a trick stopped working.
UNWANTED_MEMBERS = {
    "unwind-c.o": "libgcc's C personality (__gcc_personality_v0)",
    "vterminate.o": "libstdc++'s verbose terminate handler",
    "cp-demangle.o": "the demangler of the verbose terminate handler",
    "lib32_libmingw32_a-pseudo-reloc.o": "the C run time's pseudo-relocation pass",
    "eh_globals.o": "libstdc++'s per-thread exception globals",
    "emutls.o": "the emulated thread-local storage under them",
}


def linked_members(link_map):
    """The archive members the map lists as pulled in: "lib.a(member.o)"."""
    head = link_map.split("\nMemory Configuration", 1)[0]
    return set(re.findall(r"\.a\(([^()\s]+)\)", head))


class LoaderLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(LOADER, "rb") as f:
            cls.image = f.read()
        with open(LINK_MAP, encoding="utf-8", errors="replace") as f:
            cls.link_map = f.read()

    def test_sections_are_the_linker_scripts(self):
        self.assertEqual(PeImage(self.image).section_names, SECTIONS,
                         "a section of its own costs every installer at least 512 bytes; "
                         "see cmake/LoaderLinkerScript.cmake")

    def test_the_replaced_run_time_members_are_not_linked(self):
        members = linked_members(self.link_map)
        self.assertIn("eh_personality.o", members, "the map lists no archive members")
        for member, what in UNWANTED_MEMBERS.items():
            self.assertFalse(member in members,
                             "%s (%s) was linked; see loader/LeanRuntime.cpp" % (what, member))

    def test_the_stripped_loader_fits_its_budget(self):
        self.assertLessEqual(len(self.image), BYTE_BUDGET,
                             "the loader ships inside every installer")


if __name__ == "__main__":
    unittest.main()
