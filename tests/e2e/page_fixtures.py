"""Files the information pages show, written into an appliance's root before
the daemon starts: a ring of monitor files as the monitor log writes them,
and a directory holding every kind of entry a listing must show (set-user-ID,
set-group-ID, sticky, FIFO, links, a dangling link, a character device, a
file others may not read, names that need escaping)."""

import os
import stat

MONITOR_DIR = "/var/moni/monitor"
SPECIAL_TREE = "/var/tree"


def write_monitor_ring(app, name, files=4, lines=40):
    """|files| monitor files "<name>_NN.log", oldest first, whose lines hold
    texts a page must escape."""
    for index in range(files):
        text = "".join(f" 01.07.2024 10:{index:02d}:{line % 60:02d} | ERR STA | port {line % 4 + 1}: "
                       f"<b>device</b> & \"hub\" {index}.{line}\r\n" for line in range(lines))
        app.write_file(f"{MONITOR_DIR}/{name}_{index:02d}.log", text)


def write_special_tree(app, fixed=SPECIAL_TREE):
    """The directory |fixed| (a path inside the root) with one entry of each
    kind; its path inside the root."""
    tree = app.path(fixed)
    os.makedirs(tree, exist_ok=True)
    for name, mode in (("suid", 0o4755), ("sgid", 0o2755), ("closed", 0o640), ("<i>x", 0o644),
                       ("it's \"q\"", 0o644)):
        with open(os.path.join(tree, name), "w") as f:
            f.write("x\n")
        os.chmod(os.path.join(tree, name), mode)
    os.makedirs(os.path.join(tree, "sticky"), exist_ok=True)
    os.chmod(os.path.join(tree, "sticky"), 0o1777)
    os.mkfifo(os.path.join(tree, "fifo"))
    os.symlink("/etc", os.path.join(tree, "link"))
    os.symlink("/nonexistent", os.path.join(tree, "dangling"))
    os.mknod(os.path.join(tree, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    return fixed
