"""The programs' import tables name only DLLs that Windows always loads from the system folder, and the
other system DLLs they use are delay-loaded, so that no DLL lying beside them in a Downloads folder is
ever loaded in their place.

  imports_test.py --delay-defs DIR --program EXE [DLL...] [--program ...] --control EXE [--report FILE]

--delay-defs is the folder of the .def files that the delay-load import libraries are made from
(cmake/delay); each --program names an executable and the DLLs it must delay-load; --control a program
that imports winhttp the usual way, which the check must reject. Prints "N passed, N failed" last.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import finish

OBJDUMP = "x86_64-w64-mingw32-objdump"

# Windows takes these from system32 whatever lies beside a program. The KnownDLLs of 64-bit Windows 10
# and 11: the DLL values of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs (the WOW64
# and emulation entries left out), mapped from the \KnownDlls section directory; and ntdll, which the
# kernel maps into every process before anything else. API sets (below) are names the loader resolves
# through its own schema, never files it searches for.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll",
    "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",
    "ws2_32.dll", "ntdll.dll",
}
API_SET = re.compile(r"api-ms-win-[a-z0-9-]+\.dll")


def imported_dlls(exe):
    """The DLLs of the normal import table, lower case, in the order objdump prints them."""
    done = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, check=True)
    return [name.lower() for name in re.findall(r"^\tDLL Name: (\S+)$", done.stdout, re.M)]


def delay_loaded(defs_dir):
    """The DLL each .def file names on its LIBRARY line."""
    names = []
    for path in sorted(glob.glob(os.path.join(defs_dir, "*.def"))):
        with open(path, encoding="utf-8") as file:
            found = re.search(r"^LIBRARY\s+(\S+)", file.read(), re.M)
        names.append(found.group(1).lower() if found else f"(no LIBRARY line in {path})")
    return names


def unsafe_imports(dlls):
    return [dll for dll in dlls if dll not in KNOWN_DLLS and not API_SET.fullmatch(dll)]


def check_program(exe, must_delay, delay_names):
    """(case name, failure or None) for one program."""
    name = os.path.basename(exe)
    dlls = imported_dlls(exe)
    with open(exe, "rb") as file:
        image = file.read().lower()
    results = []

    unsafe = unsafe_imports(dlls)
    error = None
    if "kernel32.dll" not in dlls:
        error = f"{name}: no kernel32.dll among its imports {dlls}: the table was not read"
    elif unsafe:
        error = f"{name} imports {unsafe}, which Windows may take from the program's folder"
    results.append((f"{name}: imports only KnownDLLs and API sets", error))

    imported = [dll for dll in delay_names if dll in dlls]
    results.append((f"{name}: no delay-loaded DLL in the import table",
                    f"{name} imports {imported} as usual" if imported else None))

    for dll in must_delay:
        dll = dll.lower() + ".dll"
        error = None
        if dll not in delay_names:
            error = f"{dll} has no .def file to be delay-loaded from"
        elif dll in dlls:
            error = f"{name} imports {dll} as usual"
        elif dll.encode() not in image:
            error = f"{name} does not name {dll} at all: it is not delay-loaded"
        results.append((f"{name}: {dll} is delay-loaded", error))
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-defs", required=True)
    parser.add_argument("--program", nargs="+", action="append", required=True, metavar=("EXE", "DLL"))
    parser.add_argument("--control", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()

    delay_names = delay_loaded(args.delay_defs)
    results = []
    for exe, *must_delay in args.program:
        results += check_program(exe, must_delay, delay_names)

    # The check itself sees a usual import of a DLL that is no KnownDLL.
    caught = unsafe_imports(imported_dlls(args.control))
    results.append(("the check rejects a usual import of winhttp",
                    None if caught == ["winhttp.dll"] else f"the control program's unsafe imports: {caught}"))

    return finish(args.report, "imports", results)


if __name__ == "__main__":
    sys.exit(main())
