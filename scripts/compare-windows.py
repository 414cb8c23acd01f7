#!/usr/bin/env python3
"""Runs each case of the hostile-input catalogue (tests/hostile/) that needs
no set-up of its own with the Linux command line (build/brivasto-cli) and the
Windows one under Wine (build-windows/brivasto-cli.exe), over the same
files, and fails unless both give the same exit code, the same messages (the
paths and the time of day apart) and the same files afterwards (the tables'
header date apart). Run by scripts/demo-windows.sh."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = "/usr/lib/wine/wine64"
ENV = dict(os.environ, WINEPREFIX=os.path.join(ROOT, "build-windows", "wine"),
           WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def run(windows, arguments):
    command = ([WINE, os.path.join(ROOT, "build-windows", "brivasto-cli.exe")] if windows
               else [os.path.join(ROOT, "build", "brivasto-cli")])
    done = subprocess.run(command + arguments, env=ENV, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def plain(text, folder):
    """The messages with the run's folder and the time of day left out."""
    text = text.replace("Z:" + folder.replace("/", "\\"), "RUN").replace(folder, "RUN")
    return re.sub(r"\d{4}-\d\d-\d\d[ _]\d\d[:-]\d\d[:-]\d\d", "FECHA", text.replace("\\", "/"))


def contents(folder):
    """Every file under `folder` but the history and the run lock's own file."""
    found = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, folder)
            if relative.startswith(os.path.join("zwork", "historial")) or name == "brivasto.lck":
                continue
            data = open(path, "rb").read()
            if name.upper().endswith(".DBF") and len(data) > 4:
                data = data[:1] + data[4:]  # bytes 1 to 3: the date it was written
            found[relative] = data
    return found


def main():
    work = tempfile.mkdtemp(prefix="brivasto-compare-")
    try:
        base = os.path.join(work, "base")
        os.makedirs(os.path.join(base, "saga"))
        os.makedirs(os.path.join(base, "zwork"))
        shutil.copy(os.path.join(ROOT, "samples", "saga-ejemplo.xml"),
                    os.path.join(base, "saga", "saga.xml"))
        run(False, ["--zwork", os.path.join(base, "zwork"), "export",
                    os.path.join(base, "saga", "saga.xml")])
        for table in ["DIASHORAST.DBF", "SOLUC.DBF"]:
            shutil.copy(os.path.join(ROOT, "samples", "talvenor", table),
                        os.path.join(base, "zwork", table))
        cases = os.path.join(ROOT, "tests", "hostile", "cases")
        same, different = 0, []
        for line in open(os.path.join(ROOT, "tests", "hostile", "catalogue.tsv"), encoding="utf-8"):
            if line.startswith("#") or not line.strip():
                continue
            case, direction, setup = line.rstrip("\n").split("\t")[:3]
            if setup != "-" or not os.path.isdir(os.path.join(cases, case)):
                continue
            outcomes = []
            for windows in (False, True):
                folder = os.path.join(work, f"{case}-{direction}-{'windows' if windows else 'linux'}")
                shutil.copytree(base, folder)
                shutil.copytree(os.path.join(cases, case), folder, dirs_exist_ok=True)
                if os.path.exists(os.path.join(folder, "saga.xml")):
                    shutil.move(os.path.join(folder, "saga.xml"),
                                os.path.join(folder, "saga", "saga.xml"))
                code, out, err = run(windows, ["--zwork", os.path.join(folder, "zwork"), direction,
                                               os.path.join(folder, "saga", "saga.xml")])
                outcomes.append((code, plain(out, folder), plain(err, folder), contents(folder)))
            if outcomes[0] == outcomes[1]:
                same += 1
            else:
                different.append(f"{case} ({direction})")
        print(f"Casos iguales en Linux y en Windows: {same}; distintos: {len(different)}"
              + (": " + ", ".join(different) if different else "."))
        return 1 if different else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
