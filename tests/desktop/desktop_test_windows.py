#!/usr/bin/python3
"""The Windows window under Wine on a real X server, driven as a person drives it.

Starts Xvfb and openbox, runs BUILD/brivasto.exe (copied into a program
folder of its own) through Wine with LANG=es_ES.UTF-8, and with xdotool
clicks its buttons, types into the system's file dialog, reads the message
boxes and presses their buttons:

1. the window as drawn: its caption, its client area of 632 × 266, its icon,
   the focus on "Salir"; the export of the sample school through the file
   dialog, the result box and its details; F1 without SAGA.chm beside the
   program: the built-in manual;
2. the import of Talvenor's sample solution into the exported document;
3. batch mode "EXPORTAR X" cancelled in the dialog, with a Talvenor.ini
   beside the program that holds other sections, keys and a comment (they
   stay byte for byte, Transformado=-1, exit 0), and with a read-only one
   (the error shown with its reason in Spanish, the file unchanged, exit
   non-zero);
4. the installer: a silent install into a folder of Talvenor's, the
   installed brivasto-cli.exe exporting the sample, a silent uninstall that
   leaves Talvenor's files.

The program's window log (BRIVASTO_WINDOW_LOG) tells the buttons, labels and
column headings of each window, the system's dialogs' too; window titles
come from the X server. English text in them fails the test. Screenshots of
the window and of each dialog are kept in BUILD/desktop-test/.

Usage: desktop_test_windows.py BUILD_DIR
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing of the test's own left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (DIALOG_TITLE, MAIN_TITLE, SOURCE, TABLES, Desktop,  # noqa: E402
                          Failure, Program, check_spanish, check_tables, finished_box,
                          help_and_close, import_ends, put_solution, read_box,
                          report_failure, run, stop_programs, wait_until)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"


def windows_path(path):
    """The path as the Windows program sees it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    """A Wine prefix of the test's own, its server running for the test."""

    def __init__(self, prefix, desktop_env):
        self.env = {key: value for key, value in desktop_env.items()
                    if not key.startswith(("LC_", "BRIVASTO_", "WINE")) and key != "LANGUAGE"}
        self.env.update(LANG="es_ES.UTF-8", WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        # A server left by an earlier run would still show its windows on
        # that run's display.
        self.server("-k")
        self.server("-w")
        # The first start makes the prefix (some seconds); later ones reuse it.
        os.makedirs(prefix, exist_ok=True)
        self.server("-p")
        if self.run("cmd", "/c", "exit", timeout=180).returncode != 0:
            raise Failure(f"Wine no arranca con el prefijo {prefix}")

    def server(self, option):
        # The server stays in the background: nothing of it may hold a pipe.
        subprocess.run([WINESERVER, option], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        self.server("-k")

    def run(self, *arguments, env=None, timeout=120):
        """Runs a Windows program to its end; what it printed, in files, since
        the processes Wine starts for it may outlive it."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run([WINE, *arguments], env=env or self.env, stdout=out,
                                    stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout, result.stderr = out.read(), err.read()
        return result


def check_client_size(desktop, title):
    """The window's area inside the frame, as the X server has it."""
    window = desktop.window_ids(title)[0]
    geometry = run("xdotool", "getwindowgeometry", window, env=desktop.env)
    size = geometry.split("Geometry:")[1].split()[0]
    if size != "632x266":
        raise Failure(f"el área de la ventana mide {size}, no 632x266")
    if "_NET_WM_ICON(CARDINAL)" not in run("xprop", "-id", window, "_NET_WM_ICON",
                                            env=desktop.env):
        raise Failure("la ventana no tiene icono")
    return window


def choose_file(desktop, program, path, shot):
    """Types `path` into the open file dialog and confirms it."""
    program.wait_window("OpenDialogXML", DIALOG_TITLE)
    desktop.screenshot(shot)
    desktop.type(path)
    desktop.keys("Return")
    program.wait_gone("OpenDialogXML")


def export_and_help(desktop, wine, program_file, env, work):
    print("Exportación interactiva")
    program = Program(desktop, program_file, [], env, (WINE,))
    window = program.wait_window("MForm", MAIN_TITLE)
    main_id = check_client_size(desktop, MAIN_TITLE)
    if not window.button(name="BClose")[5]:
        raise Failure("el foco no empieza en Salir")
    desktop.screenshot("ventana")
    program.click(window, name="BExportar")
    choose_file(desktop, program, windows_path(os.path.join(work, "zwork", "saga", "centro.xml")),
                "dialogo-exportar")
    box = finished_box(desktop, program, "fin-exportar")
    program.click(box, "Mostrar los detalles...")
    box = wait_until("los detalles", lambda: next(
        (w for w in program.windows() if w.name == "MessageBox" and
         any(b[1] == "Ocultar los detalles..." for b in w.buttons)), None))
    check_spanish(box, desktop.titles())
    desktop.screenshot("detalles-exportar")
    program.click(box, "Aceptar")
    program.wait_gone("MessageBox")

    check_tables(os.path.join(work, "zwork"))
    wait_until("los botones OK desactivados", lambda: next(
        (w for w in program.windows() if w.name == "MForm" and
         not w.button(name="BExportar")[4] and not w.button(name="BImportar")[4]), None))

    print("F1 sin SAGA.chm")
    help_and_close(desktop, program, main_id, program_file)


def import_solution(desktop, wine, program_file, env, work):
    print("Importación interactiva")
    put_solution(os.path.join(work, "zwork"))
    document = os.path.join(work, "zwork", "saga", "centro.xml")
    program = Program(desktop, program_file, [], env, (WINE,))
    window = program.wait_window("MForm", MAIN_TITLE)
    # The keyboard as a person uses it: Tab goes Salir, F1 AYUDA, the
    # export's OK, the import's OK; Enter presses the focused button.
    x, y, width, height = window.place
    desktop.xdotool("mousemove", "--sync", str(x + width // 2), str(y + 10))
    desktop.keys("Tab", "Tab", "Tab")
    wait_until("el foco en el OK de la importación", lambda: next(
        (w for w in program.windows() if w.name == "MForm" and w.button(name="BImportar")[5]),
        None))
    desktop.keys("Return")
    choose_file(desktop, program, windows_path(document), "dialogo-importar")
    import_ends(desktop, program, document)


def cancelled_batch(desktop, wine, program_file, env, read_only):
    what = "de solo lectura" if read_only else "que se puede escribir"
    print(f"Lote «EXPORTAR X» cancelado, Talvenor.ini {what} junto al programa")
    status_file = os.path.join(os.path.dirname(program_file), "Talvenor.ini")
    # Talvenor's own settings in its code page, a comment, and an old status.
    before = ("; Configuración de Talvenor\r\n"
              "[General]\r\nRuta=C:\\HOR\r\nCentro=IES Peñalara\r\n\r\n"
              "[Transformadores]\r\nTransformado=1\r\nOtro=sí\r\n\r\n"
              "[Final]\r\nClave=valor\r\n").encode("cp1252")
    if os.path.exists(status_file):
        os.chmod(status_file, 0o644)
    with open(status_file, "wb") as ini:
        ini.write(before)
    if read_only:
        os.chmod(status_file, 0o444)  # Wine shows it as a read-only file
    program = Program(desktop, program_file, ["EXPORTAR", "X"], env, (WINE,))
    dialog = program.wait_window("OpenDialogXML", DIALOG_TITLE)
    desktop.screenshot("lote-dialogo" + ("-solo-lectura" if read_only else ""))
    program.click(dialog, "Cancelar")
    box = read_box(program, "MessageBox", "No existe archivo")
    if not read_only:
        desktop.screenshot("lote-no-existe")
    program.click(box, "Aceptar")
    if read_only:
        error = program.wait_window("ErrorBox", "Brivasto")
        text = " ".join(error.labels)
        if "Unable to write to " + windows_path(status_file) not in text:
            raise Failure(f"el error no nombra el archivo de estado: {error.labels}")
        if not any(reason in text for reason in ("permiso", "denegado", "solo lectura")):
            raise Failure(f"el error no dice por qué en español: {error.labels}")
        desktop.screenshot("lote-estado-no-escrito")
        program.click(error, "Aceptar")
    status = program.wait_exit()
    with open(status_file, "rb") as ini:
        after = ini.read()
    if read_only:
        os.chmod(status_file, 0o644)
        if status == 0:
            raise Failure("el lote sin archivo de estado terminó con 0")
        if after != before:
            raise Failure(f"el archivo de estado ha cambiado: {after!r}")
    else:
        if status != 0:
            raise Failure(f"el lote terminó con {status}")
        if after != before.replace(b"Transformado=1", b"Transformado=-1"):
            raise Failure(f"el archivo de estado no dice -1 o ha cambiado: {after!r}")
    value = after.split(b"Transformado=")[1].split(b"\r")[0].decode()
    print(f"  estado de salida {status}; Transformado={value}")


def installer(wine, build, work):
    print("Instalación y desinstalación silenciosas")
    setups = [name for name in os.listdir(build)
              if name.startswith("Brivasto-") and name.endswith("-setup.exe")]
    if len(setups) != 1:
        raise Failure(f"no hay un instalador en {build}: {setups}")
    folder = os.path.join(work, "Talvenor")
    os.makedirs(folder)
    talvenor_ini = os.path.join(folder, "Talvenor.ini")
    with open(talvenor_ini, "wb") as ini:
        ini.write(b"[General]\r\nRuta=C:\\HOR\r\n")
    result = wine.run(os.path.join(build, setups[0]), "/S", "/D=" + windows_path(folder))
    if result.returncode != 0:
        raise Failure(f"el instalador terminó con {result.returncode}")
    installed = sorted(os.listdir(folder))
    wanted = ["Desinstalar Brivasto.exe", "Manual de Brivasto.txt", "Talvenor.ini",
              "brivasto-cli.exe", "brivasto.exe"]
    if installed != wanted:
        raise Failure(f"la carpeta instalada tiene {installed}")
    menu = os.path.join(wine.env["WINEPREFIX"], "drive_c", "ProgramData", "Microsoft", "Windows",
                        "Start Menu", "Programs", "Brivasto", "Brivasto.lnk")
    if not os.path.exists(menu):
        raise Failure("no hay entrada en el menú Inicio")
    print(f"  instalado en {windows_path(folder)}: {', '.join(installed)}")

    zwork = os.path.join(work, "zwork-instalado")
    os.makedirs(zwork)
    document = os.path.join(work, "instalado.xml")
    shutil.copy(os.path.join(SOURCE, "samples", "saga-ejemplo.xml"), document)
    env = dict(wine.env, BRIVASTO_ZWORK=windows_path(zwork))
    result = wine.run(os.path.join(folder, "brivasto-cli.exe"), "export", windows_path(document),
                      env=env)
    if result.returncode != 0:
        raise Failure(f"brivasto-cli.exe instalado terminó con {result.returncode}: "
                      f"{result.stderr.decode('utf-8', 'replace')}")
    for table in TABLES:
        if not os.path.exists(os.path.join(zwork, table + ".DBF")):
            raise Failure(f"brivasto-cli.exe instalado no escribió {table}")
    print("  brivasto-cli.exe instalado: exportación del ejemplo completa")

    # The uninstaller copies itself elsewhere, starts that copy and ends.
    result = wine.run(os.path.join(folder, "Desinstalar Brivasto.exe"), "/S")
    if result.returncode != 0:
        raise Failure(f"el desinstalador terminó con {result.returncode}")
    wait_until("que la desinstalación termine",
               lambda: sorted(os.listdir(folder)) == ["Talvenor.ini"] and not os.path.exists(menu),
               timeout=60)
    with open(talvenor_ini, "rb") as ini:
        if ini.read() != b"[General]\r\nRuta=C:\\HOR\r\n":
            raise Failure("la desinstalación ha cambiado Talvenor.ini")
    print("  desinstalado: queda solo Talvenor.ini, sin cambios")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(SOURCE, "build-windows"))
    shots = os.path.join(build, "desktop-test")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    work = tempfile.mkdtemp(prefix="brivasto-escritorio-windows-")
    desktop = wine = None
    try:
        # The program in a folder of its own, without SAGA.chm.
        program_dir = os.path.join(work, "programa")
        os.makedirs(program_dir)
        program_file = os.path.join(program_dir, "brivasto.exe")
        shutil.copy(os.path.join(build, "brivasto.exe"), program_file)
        os.makedirs(os.path.join(work, "zwork", "saga"))
        shutil.copy(os.path.join(SOURCE, "samples", "saga-ejemplo.xml"),
                    os.path.join(work, "zwork", "saga", "centro.xml"))

        desktop = Desktop(shots)
        wine = Wine(os.path.join(build, "wine-desktop"), desktop.env)
        env = dict(wine.env, BRIVASTO_ZWORK=windows_path(os.path.join(work, "zwork")),
                   BRIVASTO_WINDOW_LOG=os.path.join(work, "ventanas.txt"))

        export_and_help(desktop, wine, program_file, env, work)
        import_solution(desktop, wine, program_file, env, work)
        cancelled_batch(desktop, wine, program_file, env, read_only=False)
        cancelled_batch(desktop, wine, program_file, env, read_only=True)
        installer(wine, build, work)
        print(f"Prueba de escritorio en Windows (Wine) superada; capturas en {shots}")
        return 0
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
        return report_failure(failure, desktop, shots, work)
    finally:
        stop_programs()
        if wine is not None:
            wine.close()
        if desktop is not None:
            desktop.close()
        for folder, _, names in os.walk(work):
            for name in names:
                os.chmod(os.path.join(folder, name), stat.S_IRUSR | stat.S_IWUSR)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
