"""The environment of a test: PATH is one folder of links to the tools the test names, HOME an
empty folder, both the test's own, so that nothing installed elsewhere on the machine (another
korveld or vemzo2.exe, a user's ~/.minirc.dfl) takes part."""

import os
import shutil

# What vemzo2.exe runs, besides the lrzsz sender of its type.
VEMZO2_TOOLS = ("sh", "stty", "flock", "timeout", "wc", "sort", "awk", "od", "dd", "tr",
                "stdbuf", "date", "stat", "readlink", "id", "chmod", "ln", "rm", "mktemp")
LRZSZ = ("sz", "sb", "sx", "rz", "rb", "rx")


def tool_folder(folder, tools, programs=()):
    """folder/bin with a link to each tool found on this PATH and to each program given by its
    path; fails naming the tools it cannot find."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    missing = []
    for tool in tools:
        found = shutil.which(tool)
        if found is None:
            missing.append(tool)
        elif not os.path.lexists(os.path.join(bin_dir, tool)):
            os.symlink(found, os.path.join(bin_dir, tool))
    if missing:
        raise AssertionError("tools missing on PATH: %s" % " ".join(missing))
    for program in programs:
        link = os.path.join(bin_dir, os.path.basename(program))
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(program), link)
    return bin_dir


def environment(folder, tools, programs=(), **extra):
    """The environment of os.environ without PATH, HOME, the locale, tmux's, korveld's and
    vemzo2.exe's own variables; PATH the folder of tools, HOME folder/home, UUCP lock files in
    folder/lock (VEMZO2_LOCK_DIRS), no history of korveld's, a UTF-8 locale, and the variables
    given."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TMUX", "LC_", "VEMZO2_", "KORVELD_", "XDG_"))
           and k not in ("PATH", "HOME", "LANG", "SHELL", "MINICOM", "SCREENDIR")}
    home = os.path.join(folder, "home")
    lock = os.path.join(folder, "lock")
    os.makedirs(home, exist_ok=True)
    os.makedirs(lock, exist_ok=True)
    # korveld keeps no history of the names typed (KORVELD_HISTORY empty), so that no run of a
    # test sees another's.
    env.update(PATH=tool_folder(folder, tools, programs), HOME=home, LANG="C.UTF-8",
               SHELL="/bin/sh", VEMZO2_LOCK_DIRS=lock, KORVELD_HISTORY="")
    env.update(extra)
    return env
