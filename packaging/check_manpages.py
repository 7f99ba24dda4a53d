#!/usr/bin/env python3
"""Checks the built manual pages: they format without a single warning under man and groff, the
NAME line parses for whatis, every section a reader expects is there, nothing is wider than 80
columns, and the texts the program shows are quoted exactly, in plain ASCII."""

import argparse
import gzip
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402

SECTIONS = {
    "korveld.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                  "EXAMPLES", "DIFFERENCES FROM THE OS/2 PROGRAM", "SEE ALSO"],
    "vemzo2.exe.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT",
                     "EXAMPLES", "USING ANOTHER TRANSFER PROGRAM", "SEE ALSO"],
}

# Texts a user sees or types, which the page must give byte for byte.
QUOTED = {
    "korveld.1": [
        "korveld port baud type [default]",
        "Enter names to upload, including path if different from default",
        "Default Path = ", "UPLOAD LIST", "============", "Filename (A=Abort Upload)? :",
        "Add - path(Y,n,a)?", "Add - path(Y,n,q)?", "Path or file not found",
        "Can't add : path", "Can't open upload.lst", "Can't write upload.lst", "upload.lst",
        "@d:\\comm\\qv\\upload.lst", "*.*", "korveld /dev/ttyUSB0 115200 Z ~/outgoing/",
        "vemzo2.exe /dev/ttyUSB0 115200 Z @/home/user/upload.lst",
        "vemzo2.exe(1)", "sz(1)", "rz(1)", "socat(1)",
        "korveld --version", "korveld --help", "--version", "korveld: vemzo2.exe: not found on PATH",
        "/dev/serial/by-id/", "wait-slave",
    ],
    "vemzo2.exe.1": [
        "vemzo2.exe port baud type @list", "VEMZO2_TIMEOUT", "argv[0]", "korveld(1)", "sz(1)",
        "lrzsz",
    ],
}

NAME_LINE = {
    "korveld.1": "korveld - ",
    "vemzo2.exe.1": "vemzo2.exe - ",
}


def base_name(path):
    name = os.path.basename(path)
    return name[:-3] if name.endswith(".gz") else name


def read_page(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith(".gz") else data


def quiet_run(c, what, cmd, env, **kwargs):
    r = pkgcheck.run(cmd, env=env, **kwargs)
    c.check(r.returncode == 0, f"{what}: exit status {r.returncode}")
    c.check(r.stderr == b"", f"{what}: warnings:\n{r.stderr.decode(errors='replace')}")
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--man", default="")
    ap.add_argument("--groff", default="")
    ap.add_argument("--lexgrog", default="")
    ap.add_argument("--version", required=True)
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    missing = [pkg for tool, pkg in ((a.man, "man-db"), (a.groff, "groff-base"),
                                     (a.lexgrog, "man-db")) if not tool]
    if missing:
        sys.exit("missing tools; install the Debian packages: " + ", ".join(sorted(set(missing))))

    env = {k: v for k, v in os.environ.items() if not k.startswith(("MAN", "GROFF"))}
    env.update(LC_ALL="C.UTF-8", MANWIDTH="80", MANOPT="", MANPAGER="cat", PAGER="cat")

    c = pkgcheck.Checker()
    plain = {}
    for path in a.pages:
        name = base_name(path)
        if not c.check(name in SECTIONS, f"{path}: not a page this check knows"):
            continue
        source = read_page(path)
        if path.endswith(".gz"):
            if name in plain:
                c.check(source == plain[name], f"{path} does not hold the same page as {name}")
        else:
            plain[name] = source
        c.check(b"@" + b"PROJECT_VERSION@" not in source and b"@KORVELD_" not in source,
                f"{path}: placeholders left unfilled")
        th = re.search(rb'^\.TH\s+(\S+)\s+1\s+"[0-9]{4}-[0-9]{2}-[0-9]{2}"\s+"korveld ([^"]+)"',
                       source, re.M)
        c.check(th is not None and th.group(1) == name[:-2].upper().encode(),
                f"{path}: the .TH line does not name {name[:-2].upper()}, section 1 and a date")
        if th is not None:
            c.check(th.group(2).decode() == a.version,
                    f"{path}: .TH gives version {th.group(2).decode()}, not {a.version}")

        # No warnings of any kind, neither from groff directly nor as man formats it.
        quiet_run(c, f"groff -man -ww -z {path}", [a.groff, "-man", "-ww", "-z", "-Tutf8"],
                  env, input=source)
        r = quiet_run(c, f"man --warnings -l {path}", [a.man, "--warnings=w", "-l", path], env)
        text80 = r.stdout.decode("utf-8", errors="replace")
        text80 = re.sub(r".\x08", "", text80)
        for line in text80.splitlines():
            c.check(len(line) <= 80, f"{path}: line wider than 80 columns: {line!r}")

        r = pkgcheck.run([a.lexgrog, path], env=env)
        c.check(r.returncode == 0 and NAME_LINE[name] in r.stdout.decode(errors="replace"),
                f"{path}: lexgrog cannot read the NAME section: {r.stdout!r} {r.stderr!r}")

        # The text as a reader sees it, without bold, underline or line breaks in running text.
        r = pkgcheck.run([a.groff, "-man", "-Tutf8", "-rLL=2000n", "-P-c", "-P-b", "-P-u"],
                         env=env, input=source)
        wide = r.stdout.decode("utf-8", errors="replace")
        headings = {line.strip() for line in wide.splitlines() if line and not line[0].isspace()}
        for section in SECTIONS[name]:
            c.check(section in headings, f"{path}: no section {section}")
        flat = re.sub(r"[ \t]+", " ", wide.replace("\n", " "))
        for text in QUOTED[name]:
            needle = re.sub(r"[ \t]+", " ", text)
            c.check(needle in flat, f"{path}: the text {text!r} is not shown as is")

        if name == "korveld.1":
            # The usage text as the program writes it, with its alignment, CR LF aside.
            usage = pkgcheck.USAGE.decode().replace("\r\n", "\n").strip("\n").split("\n")
            lines = wide.splitlines()
            at = [i for i, line in enumerate(lines) if line.strip() == usage[0]]
            if c.check(at, f"{path}: the usage text is not shown"):
                i = at[0]
                indent = len(lines[i]) - len(lines[i].lstrip())
                shown = [line[indent:].rstrip() for line in lines[i:i + len(usage)]]
                c.check(shown == usage, f"{path}: usage text shown as {shown!r}, not {usage!r}")
    return c.finish("manpages")


if __name__ == "__main__":
    sys.exit(main())
