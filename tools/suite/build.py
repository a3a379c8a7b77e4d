"""Building the programs before a run, and installing what the plots need."""

import os
import re
import shlex
import shutil
import subprocess
import time

from suite.common import REPO, duration as _duration, read_text as _read
from suite.context import cmake_cache
from suite.plots import has_matplotlib


def build_programs(err):
    """Configures and builds the Release programs, keeping going past a program that does not
    compile. Prints one line, or the errors. Returns "ok", "partial" (some programs failed) or
    "failed" (nothing could be built)."""
    log_path = REPO / "build" / "suite-build.log"
    log_path.parent.mkdir(exist_ok=True)
    shown = os.path.relpath(log_path)
    tty = err.isatty()
    if tty:
        err.write("suite: building the programs (Release) ...")
        err.flush()
    start = time.monotonic()
    generator = cmake_cache(REPO / "build" / "release").get("CMAKE_GENERATOR", "")
    keep_going = ["-k", "0"] if generator == "Ninja" else ["-k"]
    status = "ok"
    with open(log_path, "w") as log:
        for step in (["cmake", "--preset", "release"],
                     ["cmake", "--build", "--preset", "release", "--target", "programs",
                      "machine_probe", "--",
                      *keep_going]):
            log.write(f"$ {shlex.join(step)}\n")
            log.flush()
            try:
                code = subprocess.run(step, cwd=REPO, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT).returncode
            except OSError as e:
                log.write(f"{e}\n")
                code = 127
            if code:
                status = "failed" if step[1] == "--preset" else "partial"
                break
    if tty:
        err.write("\r\033[K")
    took = _duration(time.monotonic() - start)
    if status == "ok":
        print(f"suite: built the programs in {took} (log: {shown})", file=err)
        return status
    text = _read(log_path).splitlines()
    errors = [ln for ln in text if re.search(r"error|No such file|not found", ln, re.I)]
    what = "configuring the release preset failed" if status == "failed" else \
        "some programs failed to build; running the ones that did"
    print(f"suite: {what} ({took}; full log: {shown}):", file=err)
    for ln in (errors or text[-10:])[:25]:
        print(f"  {ln}", file=err)
    if len(errors) > 25:
        print(f"  ... {len(errors) - 25} more lines with errors", file=err)
    return status


def build_if_asked(a, err, plots=True):
    """Builds the programs when the options ask (--build): "ok", "partial", "failed" or
    "interrupted"; with matplotlib installed for a command that plots, unless --no-plot."""
    if not a.build:
        return "ok"
    try:
        status = build_programs(err)
    except KeyboardInterrupt:
        print("\nsuite: interrupted while building; nothing was run", file=err)
        return "interrupted"
    if status != "failed" and plots and not a.no_plot:
        ensure_matplotlib(err)
    return status


def exit_status(build_status):
    """The exit status a command ends with when its build step stopped it, or None to go on."""
    return {"failed": 1, "interrupted": 130}.get(build_status)


def _apt_install(package, why, without, err):
    """Installs one Debian package without its recommended ones (they would bring in far more
    than the suite needs), updating the package lists first when a fresh machine has none."""
    print(f"suite: installing Debian's {package} (apt-get install --no-install-recommends)"
          f"{why}", file=err)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    def apt(*args):
        return subprocess.run(["apt-get", *args], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    install = ("install", "-y", "-q", "--no-install-recommends", package)
    if not apt(*install) and not (apt("update", "-q") and apt(*install)):
        print(f"suite: could not install {package}: {without}", file=err)


def ensure_matplotlib(err):
    """Installs Debian's python3-matplotlib for the plots when it is missing and we are root."""
    if has_matplotlib():
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        print("suite: python3-matplotlib is missing and installing it needs root: the suite "
              "will run without plots", file=err)
        return
    # Recommended packages would bring in Boost headers, SciPy and SymPy: a hundred packages
    # for three PNG files.
    _apt_install("python3-matplotlib", " with the packages it depends on, to draw the plots; "
                 "--no-plot skips the plots and this", "the suite will run without plots", err)


def ensure_valgrind(err):
    """Installs Debian's valgrind for the cost runs when it is missing and we are root."""
    if shutil.which("valgrind"):
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        print("suite: valgrind is missing and installing it needs root (Debian: apt-get install "
              "--no-install-recommends valgrind)", file=err)
        return
    _apt_install("valgrind", ", to count the costs per query under its callgrind tool",
                 "no costs and no bounds", err)
