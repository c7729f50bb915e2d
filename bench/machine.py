"""What the machine is and how busy it was: the CPU, the load average, and the
CPU time that other processes took while a section ran."""

from __future__ import annotations

import os
import platform
import subprocess
import time

# Other processes' average use above which a section says the machine was
# busy. The load average is printed too, but it does not decide: it counts
# the bench's own threads, so after a block that used every core it stays
# high for a minute on an otherwise idle machine.
BUSY_OTHER_CORES = 0.5


def machine() -> dict:
    info = {"python": platform.python_version(), "cores": os.cpu_count()}
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        info["cpu"] = next((l.split(":", 1)[1].strip() for l in lscpu.splitlines() if l.startswith("Model name")), "")
    except OSError:
        info["cpu"] = platform.processor()
    with open("/proc/meminfo") as fh:
        info["memory_gib"] = round(int(fh.readline().split()[1]) / 2**20, 1)
    info["load_average"] = os.getloadavg()
    return info


def _machine_busy_s() -> float:
    """CPU seconds spent outside idle and iowait by all processes since boot."""
    with open("/proc/stat") as fh:
        fields = [int(x) for x in fh.readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = (fields + [0] * 8)[:8]
    return (user + nice + system + irq + softirq + steal) / os.sysconf("SC_CLK_TCK")


def _own_cpu_s() -> float:
    """CPU seconds of this process and of its children that have been waited for."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


class Activity:
    """The machine's CPU use between construction and finish(), split into
    this process (with the children it waited for) and everything else."""

    def __init__(self):
        self.load_before = os.getloadavg()
        self.wall = time.monotonic()
        self.busy = _machine_busy_s()
        self.own = _own_cpu_s()

    def finish(self) -> dict:
        wall = time.monotonic() - self.wall
        busy, own = _machine_busy_s() - self.busy, _own_cpu_s() - self.own
        other_cores = max(0.0, busy - own) / wall
        return {"seconds": wall, "load_before": self.load_before, "load_after": os.getloadavg(),
                "own_cores": own / wall, "other_cores": other_cores,
                "busy": other_cores > BUSY_OTHER_CORES}


def machine_line(m: dict) -> str:
    return f"machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB"


def activity_line(label: str, a: dict, indent: str = "") -> str:
    """The load of a section; a loud warning when the machine was busy."""
    before, after = (" ".join(f"{x:.1f}" for x in a[key]) for key in ("load_before", "load_after"))
    text = (f"{indent}{label}: load average before {before}, after {after}; over {a['seconds']:.0f} s the bench "
            f"used {a['own_cores']:.1f} cores on average, other processes {a['other_cores']:.1f}"
            f" -> {'BUSY' if a['busy'] else 'quiet'}")
    if a["busy"]:
        text += (f"\n{indent}!!! THE MACHINE WAS BUSY during the {label}: other processes used "
                 f"{a['other_cores']:.1f} cores on average; these figures come from a shared machine !!!")
    return text


BLAS_ENVIRONMENT = ("OPENBLAS_CORETYPE", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")


def blas_config() -> dict:
    """The thread pools numpy and the peers loaded (threadpoolctl) and the
    environment variables that steer them; call after importing numpy."""
    from threadpoolctl import threadpool_info

    return {"threadpools": threadpool_info(), "environment": {k: os.environ.get(k) for k in BLAS_ENVIRONMENT}}


def blas_line(b: dict) -> str:
    pools = "; ".join(f"{p.get('internal_api')} {p.get('version') or ''} {p.get('architecture') or ''} "
                      f"{p.get('num_threads')} threads".replace("  ", " ") for p in b["threadpools"])
    env = ", ".join(f"{k}={v if v is not None else 'unset'}" for k, v in b["environment"].items())
    return f"BLAS and thread pools: {pools or 'none loaded'}; {env}"
