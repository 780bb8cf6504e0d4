"""The project's Wine prefix (script/wine-run) seen from Linux, for test drivers that check what Windows
programs left in it."""
import os
import re


def temp_directory(prefix):
    """The temporary directory of the Wine prefix PREFIX as a Linux path: the user's TEMP in its
    registry (Wine 8 puts it at C:\\users\\NAME\\Temp, Windows under AppData). A check of what is left
    there must not pass because it looked in the wrong place, so a directory that is not there is an
    error."""
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as file:
        match = re.search(r'^"TEMP"="([A-Za-z]):((?:[^"\\]|\\.)*)"', file.read(), re.MULTILINE)
    if not match:
        raise RuntimeError("no TEMP in the prefix's user.reg")
    path = match.group(2).replace("\\\\", "/").lstrip("/")
    directory = os.path.join(prefix, f"drive_{match.group(1).lower()}", path)
    if not os.path.isdir(directory):
        raise RuntimeError(f"the prefix's temporary directory {directory} is not there")
    return directory
