"""The whole screen of a running X server, for the picture tests: the
display a process serves (found from its listening socket), and its root
window captured with xwd and read as rows of RGB bytes."""

import os
import re
import struct
import subprocess


def display_of(pid):
    """':N' for the X server process pid: the display of the Unix socket
    /tmp/.X11-unix/XN (or its abstract twin) among its open sockets."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        found = re.fullmatch(r"socket:\[(\d+)\]", target)
        if found:
            inodes.add(found.group(1))
    with open("/proc/net/unix") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if len(fields) >= 8 and fields[6] in inodes:
                found = re.fullmatch(r"@?/tmp/\.X11-unix/X(\d+)", fields[7])
                if found:
                    return ":" + found.group(1)
    raise AssertionError("process %d serves no X display" % pid)


def capture(display, env=None):
    """(width, height, rows) of the display's root window: each row the
    bytes of its pixels as red, green, blue, one byte each."""
    done = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True,
                          timeout=30, env=env)
    assert done.returncode == 0, done.stderr
    data = done.stdout
    header = struct.unpack(">25I", data[:100])
    size, _version, pixmap_format, _depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, ncolors = header[14], header[19]
    # Xvfb's depth-24 screens come as 24 or 32 bits per pixel, rows padded.
    stride = bits_per_pixel // 8
    assert pixmap_format == 2 and stride in (3, 4), "not a true-colour ZPixmap"
    pixels = data[size + ncolors * 12:]
    assert len(pixels) >= bytes_per_line * height, "a short capture"
    # The bytes of a pixel in the file's order: red where its mask says.
    low_red = (red_mask == 0xFF0000) == (byte_order == 0)
    red, green, blue = (2, 1, 0) if low_red else (stride - 3, stride - 2, stride - 1)
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * stride]
        row = bytearray(width * 3)
        row[0::3], row[1::3], row[2::3] = line[red::stride], line[green::stride], line[blue::stride]
        rows.append(bytes(row))
    return width, height, rows


def find_region(screen_rows, picture_rows):
    """(x, y) where the picture (rows of RGB bytes) lies on the screen pixel
    for pixel, or None."""
    first, height = picture_rows[0], len(picture_rows)
    for y in range(len(screen_rows) - height + 1):
        start = screen_rows[y].find(first)
        while start >= 0:
            if start % 3 == 0 and all(
                    screen_rows[y + i][start:start + len(first)] == picture_rows[i]
                    for i in range(height)):
                return start // 3, y
            start = screen_rows[y].find(first, start + 1)
    return None
