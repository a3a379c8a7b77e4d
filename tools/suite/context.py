"""What a result needs to be read and reproduced elsewhere: the machine, the build, the run."""

import datetime
import json
import os
import platform
import re
import shlex
import socket
import subprocess
import sys
from pathlib import Path

from suite.common import REPO, read_text as _read
from suite.memory import meminfo
from suite.plots import plot_python
from suite.process import huge_page_policy


def cmake_cache(build_dir):
    cache = {}
    for line in _read(Path(build_dir) / "CMakeCache.txt").splitlines():
        m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
        if m:
            cache[m.group(1)] = m.group(2)
    return cache


def _compile_flags(build_dir, names):
    """Per program, the compiler flags that built its main (from compile_commands.json)."""
    try:
        entries = json.loads(_read(Path(build_dir) / "compile_commands.json") or "[]")
    except ValueError:
        return {}
    flags = {}
    for e in entries:
        m = re.search(r"/programs/([^/]+)/", e.get("file", ""))
        if m and m.group(1) in names:
            words = shlex.split(e.get("command", ""))
            flags[m.group(1)] = " ".join(
                w for w in words[1:] if re.match(r"-(O|m|f|W|std=|g$|D)", w))
    return flags


def _run_text(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def _caches():
    caches = []
    for d in sorted(Path("/sys/devices/system/cpu/cpu0/cache").glob("index*")):
        caches.append({"level": _read(d / "level").strip(), "type": _read(d / "type").strip(),
                       "size": _read(d / "size").strip()})
    return caches


def load_average():
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return []


def usable_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count()


def thp_mode():
    """The bracketed word of the transparent-huge-page setting: always, madvise or never."""
    m = re.search(r"\[(\w+)\]", _read("/sys/kernel/mm/transparent_hugepage/enabled"))
    return m.group(1) if m else ""


def _os_name():
    m = re.search(r'^PRETTY_NAME="?([^"\n]*)"?$', _read("/etc/os-release"), re.M)
    return m.group(1) if m else platform.system()


def _bracketed(path):
    """The chosen word of a kernel setting such as "always [madvise] never"."""
    m = re.search(r"\[(\w+)\]", _read(path))
    return m.group(1) if m else ""


def _virtual_machine(cpu_flags):
    """Whether this is a virtual machine: the hypervisor flag, and what systemd says it is."""
    what = _run_text(["systemd-detect-virt"])
    return {"hypervisor_flag": "hypervisor" in cpu_flags.split(),
            "detected": what if what and what != "none" else None}


def _plot_library():
    py = plot_python()
    version = _run_text([py, "-c", "import matplotlib; print(matplotlib.__version__)"]) \
        if os.access(py, os.X_OK) else ""
    return {"python": py, "matplotlib": version or None}


def _openmp_version(cache):
    """The OpenMP version CMake found, e.g. "4.5" (from its find_package record)."""
    m = re.search(r"\]\[v([\d.]+)", cache.get("FIND_PACKAGE_MESSAGE_DETAILS_OpenMP", ""))
    return m.group(1) if m else None


def reproduction(cache, cpu_flags):
    """What reproducing a run on another machine needs beyond the hardware: the C library (the
    workload comes from its unseeded generators), the OpenMP runtime, CMake, the frequency
    governor, virtualisation, the huge-page defrag setting and the plotting library."""
    libc = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names \
        else platform.libc_ver()[1]
    # The CMake that configured the build, as its cache records it.
    cmake = ".".join(cache.get(f"CMAKE_CACHE_{part}_VERSION", "")
                     for part in ("MAJOR", "MINOR", "PATCH")).strip(".")
    return {
        "libc": libc,
        "openmp": {"version": _openmp_version(cache),
                   "library": cache.get("OpenMP_gomp_LIBRARY") or None,
                   "package": _run_text(["dpkg-query", "-W", "-f", "${Version}",
                                         "libgomp1"]) or None},
        "cmake": cmake or None,
        "cpu_governor": _read("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor").strip()
        or None,
        "virtual_machine": _virtual_machine(cpu_flags),
        "transparent_huge_pages_defrag": _bracketed(
            "/sys/kernel/mm/transparent_hugepage/defrag"),
        "plot_library": _plot_library(),
    }


def _build_facts(bin_dir, names, baseline):
    build_dir = Path(bin_dir).resolve().parent
    cache = cmake_cache(build_dir)
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    flags = _compile_flags(build_dir, set(names))
    return cache, {
        "compiler": compiler,
        "compiler_version": _run_text([compiler, "--version"]).split("\n")[0] if compiler else "",
        "build_type": cache.get("CMAKE_BUILD_TYPE", ""),
        "compile_flags": flags.get(baseline, next(iter(flags.values()), "")),
        "compile_flags_by_program": flags,
        "bin_dir": str(Path(bin_dir).resolve()),
        "git_commit": _run_text(["git", "-C", str(REPO), "rev-parse", "HEAD"]),
        "git_dirty": bool(_run_text(["git", "-C", str(REPO), "status", "--porcelain",
                                     "--untracked-files=no"])),
    }


def machine_context(bin_dir, env=None, names=(), baseline=None):
    env = os.environ if env is None else env
    cpuinfo = _read("/proc/cpuinfo")

    def field_of(name):
        m = re.search(rf"^{name}\s*:\s*(.*)$", cpuinfo, re.M)
        return m.group(1).strip() if m else ""

    mhz = field_of("cpu MHz")
    mem = meminfo()
    cache, build = _build_facts(bin_dir, names, baseline)
    context = {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "host_name": socket.gethostname(),
        "os": _os_name(),
        "kernel": platform.release(),
        "cpu_model": field_of("model name"),
        "cpu_id": f"{field_of('vendor_id')} family {field_of('cpu family')} model "
                  f"{field_of('model')} stepping {field_of('stepping')}",
        "cpu_flags": field_of("flags"),
        "num_cpus": os.cpu_count(),
        "usable_cpus": usable_cpus(),
        "mhz_per_cpu": round(float(mhz)) if mhz else None,
        "caches": _caches(),
        "memory_total_bytes": mem.get("MemTotal"),
        "memory_available_bytes": mem.get("MemAvailable"),
        "load_avg": load_average(),
        "transparent_huge_pages": thp_mode(),
        "huge_pages": huge_page_policy(env),
        "openmp_env": {k: v for k, v in sorted(env.items())
                       if k.startswith(("OMP_", "GOMP_", "KMP_"))},
    }
    context.update(build)
    context.update(reproduction(cache, field_of("flags")))
    context["python"] = sys.version.split()[0]
    return context
