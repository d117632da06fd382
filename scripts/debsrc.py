#!/usr/bin/python3
"""Source-package entries for this machine, taken from its own package sources.

apt-get source needs deb-src entries. Rather than name an archive of our
own (which a machine behind a mirror or proxy may not reach), every enabled
"deb" entry of the machine's sources is repeated as a "deb-src" entry with
the same URIs, suites, components and keyring.

    debsrc.py [--root DIR] [--own FILE]

Reads DIR/etc/apt/sources.list and DIR/etc/apt/sources.list.d/*.list and
*.sources (one-line and deb822 formats), leaving out FILE (the file this
output goes to). Prints the entries to write, in deb822 form; prints nothing
when the machine has deb-src entries of its own already. Exits 2, saying
what to add, when there is no usable "deb" entry at all.
"""
import glob
import os
import sys

HEADER = "# Written by the Tolvex setup script from this machine's own deb entries:\n" \
         "# source packages for apt-get source (cJSON for the cross builds).\n"


class Entry:
    def __init__(self, types, uris, suites, components, signed_by):
        self.types = types
        self.uris = uris
        self.suites = suites
        self.components = components
        self.signed_by = signed_by

    def key(self):
        return (tuple(self.uris), tuple(self.suites), tuple(self.components), self.signed_by)


def one_line_entries(text):
    """Entries of the one-line format: 'deb [opts] URI SUITE [COMPONENT...]'."""
    out = []
    for raw in text.splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        kind = words[0]
        if kind not in ("deb", "deb-src"):
            continue
        rest = words[1:]
        signed_by = ""
        if rest and rest[0].startswith("["):
            opts = []
            while rest:
                word = rest.pop(0)
                opts.append(word)
                if word.endswith("]"):
                    break
            for opt in " ".join(opts).strip("[]").split():
                name, _, value = opt.partition("=")
                if name.lower() == "signed-by":
                    signed_by = value
        if len(rest) < 2:
            continue
        out.append(Entry([kind], [rest[0]], [rest[1]], rest[2:], signed_by))
    return out


def deb822_entries(text):
    """Entries of the deb822 format: stanzas of fields, blank-line separated."""
    out = []
    stanzas, fields, last = [], {}, None
    for raw in text.splitlines() + [""]:
        if raw.startswith("#"):
            continue
        if not raw.strip():
            if fields:
                stanzas.append(fields)
            fields, last = {}, None
            continue
        if raw[0] in " \t" and last:
            fields[last] += "\n" + raw.strip()
            continue
        name, _, value = raw.partition(":")
        last = name.strip().lower()
        fields[last] = value.strip()
    for f in stanzas:
        if f.get("enabled", "yes").lower() in ("no", "false", "0"):
            continue
        types = f.get("types", "").split()
        uris, suites = f.get("uris", "").split(), f.get("suites", "").split()
        if not types or not uris or not suites:
            continue
        # Signed-By is a keyring path, or an armored key written inline.
        out.append(Entry(types, uris, suites, f.get("components", "").split(), f.get("signed-by", "")))
    return out


def machine_entries(root, own):
    etc = os.path.join(root, "etc", "apt")
    files = [os.path.join(etc, "sources.list")]
    files += sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list")))
    files += sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources")))
    entries = []
    for path in files:
        if own and os.path.abspath(path) == os.path.abspath(own):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        entries += deb822_entries(text) if path.endswith(".sources") else one_line_entries(text)
    return entries


def stanza(e):
    lines = ["Types: deb-src", "URIs: " + " ".join(e.uris), "Suites: " + " ".join(e.suites)]
    if e.components:
        lines.append("Components: " + " ".join(e.components))
    if e.signed_by:
        key = e.signed_by.split("\n")
        lines.append("Signed-By: " + key[0])
        # An inline key keeps its continuation lines (a lone "." for a blank one).
        lines += [" " + (k if k else ".") for k in key[1:]]
    return "\n".join(lines) + "\n"


def derive(entries):
    """The text to write ('' when deb-src entries exist), or None when there is nothing to derive from."""
    if any("deb-src" in e.types for e in entries):
        return ""
    seen, stanzas = set(), []
    for e in entries:
        if "deb" not in e.types or any(u.startswith("cdrom:") for u in e.uris):
            continue
        if e.key() in seen:
            continue
        seen.add(e.key())
        stanzas.append(stanza(e))
    if not stanzas:
        return None
    return HEADER + "\n" + "\n".join(stanzas)


def main(argv):
    root, own = "/", ""
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--root" and args:
            root = args.pop(0)
        elif a == "--own" and args:
            own = args.pop(0)
        else:
            print("usage: debsrc.py [--root DIR] [--own FILE]", file=sys.stderr)
            return 64
    text = derive(machine_entries(root, own))
    if text is None:
        print("setup: this machine's package sources (/etc/apt/sources.list, /etc/apt/sources.list.d/) have no\n"
              "usable 'deb' entry to take source packages from. Add a 'deb-src' entry for the archive you use,\n"
              "for example a line 'deb-src <your archive's address> <suite> main' in /etc/apt/sources.list,\n"
              "then run scripts/setup again.", file=sys.stderr)
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
