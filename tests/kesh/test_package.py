"""The Debian package as a user gets it: scripts/package run twice on the
release and win32 trees gives the same bytes; the package holds exactly
the files listed below, each as built, with fixed owners, modes and times
and no build path; its control data names the version, the libraries kesh
links and Wine; lintian finds nothing to warn of; and the tree unpacked
with dpkg-deb packs an installer without --loader."""

import gzip
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from keshtest import (LOADER, ROOT, ScratchTestCase, kesh, pack_with_installed_loader,
                      program_bytes, project_version, read_file)

RELEASE = os.path.join(ROOT, "build", "release")

# Everything the package holds, with its mode and what it must equal:
# "copy" a file of the source or build trees byte for byte, "gzip" one
# compressed, "program" kesh as built in the release tree, stripped. Files
# installed into share/kesh-setup beside the loader get a row here.
CONTENTS = [
    ("usr/bin/kesh", 0o755, "program", "build/release/tools/kesh/kesh"),
    ("usr/share/kesh-setup/setupldr.exe", 0o644, "copy", os.path.relpath(LOADER, ROOT)),
    ("usr/share/kesh-setup/keshrun.exe", 0o644, "copy",
     os.path.relpath(os.path.join(os.path.dirname(LOADER), "keshrun.exe"), ROOT)),
    ("usr/share/man/man1/kesh.1.gz", 0o644, "gzip", "tools/kesh/kesh.1"),
    ("usr/share/doc/kesh-setup/README.md", 0o644, "copy", "README.md"),
    ("usr/share/doc/kesh-setup/kesh.md", 0o644, "copy", "tools/kesh/README.md"),
    ("usr/share/doc/kesh-setup/review.png", 0o644, "copy", "tools/kesh/review.png"),
    ("usr/share/doc/kesh-setup/copyright", 0o644, "copy", "packaging/copyright"),
    ("usr/share/doc/kesh-setup/changelog.gz", 0o644, "gzip", "packaging/changelog"),
    ("usr/share/doc/kesh-setup/examples/setup.ini", 0o644, "copy", "examples/setup.ini"),
    ("usr/share/doc/kesh-setup/examples/english.txt", 0o644, "copy", "examples/english.txt"),
    ("usr/share/doc/kesh-setup/examples/german.txt", 0o644, "copy", "examples/german.txt"),
    ("usr/share/doc/kesh-setup/examples/languages.ini", 0o644, "copy", "examples/languages.ini"),
] + [("usr/share/doc/kesh-setup/examples/languages/" + name, 0o644, "copy",
      "examples/languages/" + name)
     for name in sorted(os.listdir(os.path.join(ROOT, "examples", "languages")))]

# The libraries kesh links, as dpkg-shlibdeps names their packages.
LINKED = {"libc6", "libfontconfig1", "libgcc-s1", "liblzma5", "libpng16-16", "libstdc++6"}


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (" ".join(command), done.returncode,
                                                        done.stdout, done.stderr))
    return done.stdout


def build_package(out, umask, zone):
    """scripts/package on the trees as they are, under the given umask and
    time zone; the path of the package it made."""
    previous = os.umask(umask)
    try:
        text = run([os.path.join(ROOT, "scripts", "package"), "--no-build", "--out", out],
                   env=dict(os.environ, TZ=zone))
    finally:
        os.umask(previous)
    return text.strip().splitlines()[-1]


def control_fields(deb):
    fields, name = {}, None
    for line in run(["dpkg-deb", "--field", deb]).splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def data_members(deb):
    """The data archive's members, from dpkg-deb --fsys-tarfile."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        return archive.getmembers()


def text_section(program):
    with tempfile.NamedTemporaryFile() as text:
        run(["objcopy", "-O", "binary", "--only-section=.text", program, text.name])
        return read_file(text.name)


class PackageTest(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(os.path.join(RELEASE, "tools", "kesh", "kesh")):
            raise AssertionError("no kesh in the release tree %s: run scripts/package" % RELEASE)
        cls.folder = tempfile.mkdtemp(prefix="kesh-package-")
        cls.deb = build_package(os.path.join(cls.folder, "a"), 0o022, "UTC")
        cls.again = build_package(os.path.join(cls.folder, "b"), 0o077, "Pacific/Kiritimati")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_two_builds_give_the_same_bytes(self):
        self.assertEqual(os.path.basename(self.deb),
                         "kesh-setup_%s_%s.deb" % (project_version(), run(["dpkg", "--print-architecture"]).strip()))
        self.assertEqual(read_file(self.deb), read_file(self.again))

    def test_the_package_holds_the_files_as_built(self):
        members = data_members(self.deb)
        files = {m.name[2:]: m for m in members if m.isfile()}
        self.assertEqual(sorted(files), sorted(path for path, _, _, _ in CONTENTS))
        # Sorted by name within each folder, as tar --sort=name writes it: a
        # folder's entries before a name that only extends the folder's.
        self.assertEqual([m.name for m in members],
                         sorted((m.name for m in members), key=lambda name: name.split("/")),
                         "the archive is sorted")
        timestamp = int(run(["dpkg-parsechangelog", "-l", os.path.join(ROOT, "packaging", "changelog"),
                             "-STimestamp"]))
        for member in members:
            self.assertEqual((member.uname, member.gname, member.uid, member.gid),
                             ("root", "root", 0, 0), member.name)
            self.assertEqual(member.mtime, timestamp, member.name)
            if member.isdir():
                self.assertEqual(member.mode, 0o755, member.name)

        tree = self.path("tree")
        run(["dpkg-deb", "-x", self.deb, tree])
        for path, mode, kind, source in CONTENTS:
            with self.subTest(path=path):
                self.assertEqual(files[path].mode, mode)
                data = read_file(os.path.join(tree, path))
                if kind == "copy":
                    self.assertEqual(data, read_file(os.path.join(ROOT, source)))
                elif kind == "gzip":
                    self.assertEqual(gzip.decompress(data), read_file(os.path.join(ROOT, source)))
                    self.assertEqual(data[4:8], b"\0\0\0\0", "no time in the gzip header")
                else:
                    packed = os.path.join(tree, path)
                    sections = run(["readelf", "-S", "--wide", packed])
                    for name in (".symtab", ".comment", ".debug_info"):
                        self.assertNotIn(" %s " % name, sections)
                    self.assertEqual(text_section(packed), text_section(os.path.join(ROOT, source)),
                                     "the release build's code")
                for place in (ROOT, RELEASE, tempfile.gettempdir() + "/tmp"):
                    self.assertNotIn(place.encode(), data, "a build path in %s" % path)

    def test_the_control_data_names_version_libraries_and_wine(self):
        fields = control_fields(self.deb)
        self.assertEqual(fields["Package"], "kesh-setup")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual((fields["Section"], fields["Priority"]), ("devel", "optional"))
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        depends = [d.strip() for d in fields["Depends"].split(",")]
        self.assertEqual({d.split()[0] for d in depends}, LINKED)
        for dependency in depends:
            self.assertRegex(dependency, r"^\S+ \(>= \S+\)$", "a least version from the symbols")
        self.assertEqual(fields["Suggests"],
                         "wine, wine32, wine64, xvfb, fonts-wqy-microhei | fonts-noto-cjk")
        self.assertTrue(fields["Description"].startswith("build, check and unpack"))

        # The md5sums cover every file, with its sum.
        control = self.path("control")
        run(["dpkg-deb", "-e", self.deb, control])
        tree = self.path("tree")
        run(["dpkg-deb", "-x", self.deb, tree])
        listed = run(["md5sum", "-c", os.path.join(control, "md5sums")], cwd=tree)
        self.assertEqual(sorted(line.split(":")[0] for line in listed.splitlines()),
                         sorted(path for path, _, _, _ in CONTENTS))

    def test_lintian_finds_no_error_or_warning(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/bootstrap installs it)")
        done = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                              capture_output=True, text=True)
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_package_carries_the_whole_guide(self):
        tree = self.path("guide")
        run(["dpkg-deb", "-x", self.deb, tree])
        manual = gzip.decompress(read_file(os.path.join(tree, "usr/share/man/man1/kesh.1.gz"))).decode()
        guide = read_file(os.path.join(tree, "usr/share/doc/kesh-setup/README.md")).decode()
        for section in ("TESTING INSTALLERS IN CI", "SIGNING", "THE RUN REPORT", "WARNINGS"):
            self.assertIn("\n.SH %s\n" % section, manual)
        for heading in ("Installing kesh", "Building an installer", "Testing installers in CI",
                        "Signing", "Security"):
            self.assertIn("\n## %s\n" % heading, guide)
        # Each example's own pack command for Linux, as its header gives it,
        # works from the installed files alone, in the folder that holds
        # examples; the one for kesh.exe beside it is the same in Windows' form.
        program = self.write("program.exe", program_bytes(20000))
        doc = os.path.join(tree, "usr/share/doc/kesh-setup")
        for name in ("setup.ini", "languages.ini"):
            with self.subTest(example=name):
                header = read_file(os.path.join(doc, "examples", name)).decode().split("\n[", 1)[0]
                self.assertNotIn("build/", header)
                self.assertNotIn("tools/kesh", header)
                commands = [line[4:].split() for line in header.splitlines() if line.startswith("#   ")]
                self.assertEqual([command[:2] for command in commands],
                                 [["kesh", "pack"], ["kesh.exe", "pack"]], header)
                linux, windows = commands
                self.assertIn("examples/" + name, linux)
                self.assertEqual(windows[1:], [a.replace("/", "\\") for a in linux[1:]])
                arguments = [program if a == "mysetup.exe" else self.path(a) if a == "setup.exe" else a
                             for a in linux[1:]]
                done = kesh(*arguments, tool=os.path.join(tree, "usr", "bin", "kesh"), cwd=doc)
                self.assertEqual(done.code, 0, done.err)

    def test_the_unpacked_tree_packs_without_loader(self):
        tree = self.path("unpacked")
        run(["dpkg-deb", "-x", self.deb, tree])
        tool = os.path.join(tree, "usr", "bin", "kesh")
        self.assertEqual(kesh("--version", tool=tool).out.decode(), "kesh %s\n" % project_version())
        help_text = kesh("pack", "--help", tool=tool).out.decode()
        self.assertIn("Without --loader: %s/usr/share/kesh-setup/setupldr.exe\n" % tree, help_text)
        pack_with_installed_loader(self, tool, os.path.join(tree, "usr"))


if __name__ == "__main__":
    unittest.main()
