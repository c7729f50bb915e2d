"""Peak memory of one load, measured in a fresh process.

    python peakmem.py binary FILE.vesk   # vesk_core.deserializeFromBinary(bytes)
    python peakmem.py json FILE.json     # json.loads(text)

The file is read first; then the peak resident size is reset (writing 5 to
/proc/self/clear_refs, Linux 4.0+) and the load runs while its result stays
alive. Prints JSON: the resident size before, the peak during, and the peak
growth in bytes. Where the peak cannot be reset, ru_maxrss before and after
stands in (then the growth is only seen above the earlier peak).
"""

import json
import re
import resource
import sys


def status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        return int(re.search(rf"{field}:\s+(\d+) kB", f.read()).group(1))


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return status_kib("VmHWM") <= status_kib("VmRSS") + 1024
    except OSError:
        return False


def main() -> None:
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "binary":
        import vesk_core

        with open(path, "rb") as f:
            payload = f.read()
        load = vesk_core.deserializeFromBinary
    else:
        with open(path, encoding="utf-8") as f:
            payload = f.read()
        load = json.loads
    exact = reset_peak()
    before = status_kib("VmRSS") if exact else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = load(payload)
    peak = status_kib("VmHWM") if exact else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"mode": mode, "method": "VmHWM reset" if exact else "ru_maxrss",
                      "before_bytes": before * 1024, "peak_bytes": peak * 1024,
                      "growth_bytes": (peak - before) * 1024}))
    del result


if __name__ == "__main__":
    main()
