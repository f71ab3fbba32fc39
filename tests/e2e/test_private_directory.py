"""The directory the setup program is extracted into, as the setup program
itself reads it: no access for anyone but SYSTEM, the Administrators and its
owner.

Wine keeps no security descriptor of its own for a file or directory: it
turns the DACL it is given into Unix permission bits and builds the DACL it
returns from them (SYSTEM, the owner, and Everyone for the "other" bits).
So this test sees what Wine keeps, an ACE for Everyone or none; the exact
DACL the loader hands the system, protected and with the Administrators, is
checked by the Win32 unit test
InstFuncTest.MakeTempDirectoryGivesEachAttemptAPrivateProtectedDacl. Wine
does not inherit ACEs either: the program file keeps others out only
because it is given the same descriptor itself (the descriptor handed over
is checked by ExtractionTest.TheProgramFileGetsThePrivateDescriptorItself)."""

import re
import unittest
from dataclasses import dataclass

from harness import pack
from run_fixtures import RunTestCase

# Well-known trustees as SDDL writes them, and as SID texts.
EVERYONE_ELSE = {"WD", "S-1-1-0",        # Everyone
                 "BU", "S-1-5-32-545",   # Users
                 "AU", "S-1-5-11"}       # Authenticated Users
SYSTEM, ADMINISTRATORS = "SY", "BA"


@dataclass
class Ace:
    kind: str      # "A" allowed, "D" denied, ...
    flags: str     # "OICI", "ID", ...
    rights: str    # "FA", or a number
    trustee: str   # an alias or a SID text


def parse_sddl(sddl):
    """(owner, DACL flags, ACEs) of an SDDL text with an owner and a DACL."""
    owner = re.search(r"O:(.+?)(?=G:|D:|S:|$)", sddl)
    dacl = re.search(r"D:([A-Z]*)((?:\([^)]*\))*)", sddl)
    if not owner or not dacl:
        raise AssertionError("no owner or no DACL in %r" % sddl)
    aces = []
    for text in re.findall(r"\(([^)]*)\)", dacl.group(2)):
        fields = text.split(";")
        if len(fields) != 6:
            raise AssertionError("malformed ACE %r in %r" % (text, sddl))
        aces.append(Ace(fields[0], fields[1], fields[2], fields[5]))
    return owner.group(1), dacl.group(1), aces


def flag_codes(flags):
    """SDDL ACE flags come in two-letter codes: "OICI" -> ["OI", "CI"]."""
    return [flags[i:i + 2] for i in range(0, len(flags), 2)]


class ParseSddlTest(unittest.TestCase):
    def test_owner_flags_and_aces(self):
        owner, flags, aces = parse_sddl(
            "O:S-1-5-21-0-0-0-1000D:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)")
        self.assertEqual((owner, flags), ("S-1-5-21-0-0-0-1000", "P"))
        self.assertEqual(aces, [Ace("A", "OICI", "FA", "SY"), Ace("A", "OICI", "0x1200a9", "WD")])
        self.assertEqual(parse_sddl("O:BAG:SYD:")[:2], ("BA", ""))


class PrivateDirectoryTest(RunTestCase):
    def private_descriptor(self, start, field, what):
        """The owner and ACEs of FIELD's descriptor, once it is shown to grant
        nothing to other users."""
        self.assertEqual(start[field + "_error"], 0)
        sddl = bytes.fromhex(start[field]).decode("ascii")
        owner, _, aces = parse_sddl(sddl)
        self.assertEqual([ace for ace in aces if ace.trustee in EVERYONE_ELSE], [],
                         "the %s is open to other users: %s" % (what, sddl))
        self.assertEqual({ace.trustee for ace in aces} - {SYSTEM, ADMINISTRATORS, owner}, set(),
                         "a trustee beyond SYSTEM, the Administrators and the owner: %s" % sddl)
        return owner, aces, sddl

    def test_the_directory_and_the_program_file_grant_nothing_to_other_users(self):
        installer = pack(self.workspace)
        result = self.run_script(installer, "exit:0")
        self.assert_finished(result)
        self.assertEqual(result.exit_code, 0)
        start = result.standin_start()
        self.assertIsNotNone(start, "the setup program did not run")
        self.assert_program_path(result)
        with self.subTest("the directory"):
            owner, aces, sddl = self.private_descriptor(start, "directory_sddl", "directory")
            full = {ace.trustee for ace in aces if ace.kind == "A" and ace.rights == "FA"
                    and {"OI", "CI"} <= set(flag_codes(ace.flags))}
            self.assertEqual({SYSTEM, owner} - full, set(),
                             "SYSTEM and the owner need full, inherited access: %s" % sddl)
        with self.subTest("the program file"):
            owner, aces, sddl = self.private_descriptor(start, "file_sddl", "program file")
            self.assertIn(owner, {ace.trustee for ace in aces if ace.kind == "A" and ace.rights == "FA"},
                          "the owner needs full access: %s" % sddl)
        self.assert_clean(result)

if __name__ == "__main__":
    unittest.main()
