"""Shared pieces of kesh's own tests: where the tool and the loader are,
runs of kesh as a process, installers packed from a few lines, throw-away
signing with openssl and osslsigncode, and the PE fields a signature lives
in. The installers are built with the end-to-end harness's pack()."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (after the path it is found on)
from formats import PeImage, pe_headers  # noqa: E402,F401 (kesh's tests take it from here)

KESH_TOOL = harness.KESH_TOOL
# kesh on Linux, whichever tool the suite tries: what kesh.exe must match.
NATIVE_KESH = os.path.join(os.environ.get("KESH_BUILD_DIR", os.path.join(ROOT, "build", "native")),
                           "tools", "kesh", "kesh")
LOADER = harness.LOADER


@dataclass
class Run:
    code: int
    out: bytes
    err: bytes


def kesh(*args, tool=None, **options):
    done = subprocess.run([tool or KESH_TOOL, *args], capture_output=True,
                          stdin=subprocess.DEVNULL, **options)
    return Run(done.returncode, done.stdout, done.stderr)


# The eleven texts the loader shows, in ASCII: a language with them gives
# kesh pack nothing to warn of.
LOADER_TEXTS = {47: "Cannot create %1", 66: "No restart", 68: "Error", 69: "No name in %1",
                96: "%1: %2 %3", 97: "Cannot extract", 98: "Cannot start", 108: "Not on %1",
                148: "Setup", 149: "Damaged", 152: "Install %1?"}


def messages_file(texts):
    """The lines of a messages file (UTF-8) for id -> text."""
    return "".join("%d=%s\n" % item for item in sorted(texts.items())).encode("utf-8")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def project_version():
    """The VERSION of the top-level project() in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project("):
                words = line.replace("(", " ").replace(")", " ").split()
                return words[words.index("VERSION") + 1]
    raise AssertionError("no project() line in CMakeLists.txt")


class Scratch:
    """A temporary folder standing in for the harness's Workspace: pack()
    only needs path()."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesh-test-")
        self.work = self.root

    def path(self, name):
        return os.path.join(self.root, name)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ScratchTestCase(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(LOADER):
            self.fail("no loader at %s: build the win32 tree" % LOADER)
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)

    def path(self, name):
        return self.scratch.path(name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def program_bytes(size, seed=1):
    """A stand-in setup program: PE headers, then x86-like bytes with call
    opcodes, cheap to compress, never run."""
    import random
    block = bytes(random.Random(seed).choice(b"\xE8\x00\x10\x8B\x45\xFF") for _ in range(4096))
    return (pe_headers() + block * (size // 4096 + 1))[:size]


def pack_with_installed_loader(case, tool, prefix):
    """Packs and inspects an installer with an installed kesh alone: no
    --loader, the examples from PREFIX/share/doc/kesh-setup, and checks
    that the loader it found is the one built."""
    examples = os.path.join(prefix, "share", "doc", "kesh-setup", "examples")
    program = case.write("program.exe", program_bytes(50000))
    out = case.path("setup.exe")
    run = kesh("pack", "--program", program, "--setup", os.path.join(examples, "setup.ini"),
               "--out", out, tool=tool)
    case.assertEqual(run.code, 0, run.err)
    run = kesh("inspect", "--json", out, tool=tool)
    case.assertEqual(run.code, 0, run.err)
    report = json.loads(run.out)
    case.assertEqual(report["program"]["size"], 50000)
    case.assertEqual([l["name"] for l in report["languages"]], ["English", "Deutsch"])
    head = report["table"]["resource_offset"]
    case.assertEqual(read_file(out)[:head], read_file(LOADER)[:head],
                     "the installed loader is the one built")


# --- signing -------------------------------------------------------------------

def make_certificate(folder):
    """A self-signed RSA certificate and its key, valid for two days."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=test",
                    "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def sign(source, target, cert, key):
    done = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", source,
                           "-out", target], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("osslsigncode sign failed: %s%s" % (done.stdout, done.stderr))


def verify(path, cert):
    """True when osslsigncode verifies the signature against `cert`."""
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, path],
                          capture_output=True).returncode == 0


def certificate_entry(data):
    """(file offset of the entry, table offset, table size) of data
    directory entry 4 of a PE32 file."""
    image = PeImage(data)
    assert image.magic == 0x10B, "a PE32 image"
    offset, size = image.directory(PeImage.CERTIFICATE)
    return image.directory_entry(PeImage.CERTIFICATE), offset, size
