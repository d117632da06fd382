#!/usr/bin/python3
"""Cases for debsrc.py: sample package sources of both formats, in a
directory of their own (never the machine's)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debsrc  # noqa: E402

MIRROR = "http://mirror.invalid/debian"
SECURITY = "http://mirror.invalid/debian-security"


def run(files, own=None):
    """derive() over a fake root holding `files` (path -> text)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        own_path = os.path.join(root, own) if own else ""
        return debsrc.derive(debsrc.machine_entries(root, own_path))


class Derivation(unittest.TestCase):
    def test_one_line_entries_with_options(self):
        text = run({"etc/apt/sources.list": f"""
# a comment
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] {MIRROR} bookworm main contrib
deb {SECURITY} bookworm-security main # trailing comment
deb cdrom:[Debian GNU/Linux]/ bookworm main
"""})
        self.assertIn(f"Types: deb-src\nURIs: {MIRROR}\nSuites: bookworm\nComponents: main contrib\n"
                      "Signed-By: /usr/share/keyrings/k.gpg\n", text)
        self.assertIn(f"URIs: {SECURITY}\nSuites: bookworm-security\nComponents: main\n", text)
        self.assertNotIn("cdrom", text)

    def test_deb822_stanzas(self):
        text = run({"etc/apt/sources.list.d/debian.sources": f"""Types: deb
URIs: {MIRROR}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://old.invalid/debian
Suites: buster
Components: main
Enabled: no

# comment between stanzas
types: deb
uris: {SECURITY}
suites: bookworm-security
components: main
"""})
        self.assertEqual(text.count("Types: deb-src"), 2)
        self.assertIn(f"URIs: {MIRROR}\nSuites: bookworm bookworm-updates\nComponents: main\n"
                      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n", text)
        self.assertIn(f"URIs: {SECURITY}\nSuites: bookworm-security\n", text)
        self.assertNotIn("old.invalid", text, "disabled stanzas are left out")

    def test_inline_key_and_flat_repository(self):
        text = run({"etc/apt/sources.list.d/x.sources": f"""Types: deb
URIs: {MIRROR}
Suites: ./
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 abc
 -----END PGP PUBLIC KEY BLOCK-----
"""})
        self.assertIn("Suites: ./\nSigned-By: \n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n", text)
        self.assertNotIn("Components", text)

    def test_duplicates_are_written_once(self):
        line = f"deb {MIRROR} bookworm main\n"
        text = run({"etc/apt/sources.list": line, "etc/apt/sources.list.d/again.list": line})
        self.assertEqual(text.count("Types: deb-src"), 1)

    def test_existing_deb_src_means_nothing_to_write(self):
        for files in ({"etc/apt/sources.list": f"deb {MIRROR} bookworm main\ndeb-src {MIRROR} bookworm main\n"},
                      {"etc/apt/sources.list.d/d.sources": f"Types: deb deb-src\nURIs: {MIRROR}\nSuites: bookworm\n"}):
            self.assertEqual(run(files), "")

    def test_our_own_file_is_not_a_source(self):
        files = {"etc/apt/sources.list": f"deb {MIRROR} bookworm main\n",
                 "etc/apt/sources.list.d/tolvex-deb-src.sources": f"Types: deb-src\nURIs: {MIRROR}\nSuites: x\n"}
        text = run(files, own="etc/apt/sources.list.d/tolvex-deb-src.sources")
        self.assertIn(f"URIs: {MIRROR}\nSuites: bookworm\n", text)

    def test_nothing_usable(self):
        for files in ({}, {"etc/apt/sources.list": "# only comments\n"},
                      {"etc/apt/sources.list": "deb cdrom:[x]/ bookworm main\n"},
                      {"etc/apt/sources.list.d/a.sources": f"Types: deb\nURIs: {MIRROR}\nSuites: b\nEnabled: no\n"}):
            self.assertIsNone(run(files))

    def test_files_apt_does_not_read_are_ignored(self):
        self.assertIsNone(run({"etc/apt/sources.list.d/x.list.disabled": f"deb {MIRROR} bookworm main\n"}))


if __name__ == "__main__":
    unittest.main()
