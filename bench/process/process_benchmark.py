#!/usr/bin/env python3
"""CPU and peak memory of the running application beside a Qt Quick floor, under one X server.

Run inside an X session (scripts/bench.sh starts Xvfb). For each renderer (OpenGL through
whatever the X server offers, and Qt Quick's software renderer) and each run, it starts the floor
program (which draws its page as the pet's sprite draws a frame: unfiltered on the software
renderer) and then the application in each case, one process after the other, each with a fresh
profile. After a settling time it reads utime+stime from /proc over a fixed window and the peak
resident set (VmHWM) within that window (the peak is reset when the window opens, so start-up, and
the farm window the pet-only case starts with and closes, do not count). It prints each case's CPU
(percent of one core) and peak RSS, and its ratio to the floor of the same run and renderer, as
min / median / max over the runs.
Beside the floor it also measures the floor with the pet's two timers added (the 8 ms playback
tick and the 16 ms cursor poll, doing nothing else): the least the pet can cost with its timers.
Each case of the application is also given as a ratio to that row of the same run.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FARM_TITLE = "塔森 · 农场"
PET_TITLE = "塔森桌宠 · Qt 内测"
FLOOR_TITLE = "tamsel bench floor"

# The floor with only the pet's two timers added: what the pet's ticks cost at the least.
TIMERS_CASE = "the floor with the pet's 8 + 16 ms timers"

# name, weather, farm window stays open, short name for --cases
CASES = [
    ("pet only (farm window closed)", "cloudy", False, "pet"),
    ("farm window open, cloudy, pet idling", "cloudy", True, "farm"),
    ("farm window open, rain", "rain", True, "rain"),
]

RENDERERS = {
    # Set explicitly, so the application keeps the backend instead of choosing by itself.
    "OpenGL": {"QSG_RHI_BACKEND": "opengl"},
    "software": {"QT_QUICK_BACKEND": "software"},
}

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def reset_peak_rss(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # VmHWM restarts from the current resident set


def find_window(title, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.2)
    return None


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def measure(command, env, args, prepare=None, after_start=None, window_title=None):
    """Starts the command, waits for its window, settles, measures; returns (cpu %, peak MiB)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if window_title and not find_window(window_title):
            raise RuntimeError(f"no window '{window_title}' from {command[0]}")
        if after_start:
            after_start()
        time.sleep(args.settle)
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended early ({process.returncode})")
        # The peak counts from here: the pet-only case starts with the farm window open, and the
        # start-up it shares with every case is not what a case measures.
        reset_peak_rss(process.pid)
        start_cpu = cpu_seconds(process.pid)
        start = time.monotonic()
        time.sleep(args.window)
        cpu = cpu_seconds(process.pid) - start_cpu
        elapsed = time.monotonic() - start
        return 100.0 * cpu / elapsed, peak_rss_mib(process.pid)
    finally:
        stop(process)


def fresh_env(base, renderer, home):
    env = dict(base)
    for name in ("QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env.update(RENDERERS[renderer])
    env["QT_QPA_PLATFORM"] = "xcb"
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def run_floor(args, renderer, pet_timers=False):
    with tempfile.TemporaryDirectory(prefix="tamsel-bench-") as home:
        env = fresh_env(os.environ, renderer, home)
        command = [args.floor, args.page, str(args.frames), "24"] + (["--pet-timers"] if pet_timers else [])
        return measure(command, env, args, window_title=FLOOR_TITLE)


def run_app(args, renderer, weather, farm_open):
    with tempfile.TemporaryDirectory(prefix="tamsel-bench-") as home:
        env = fresh_env(os.environ, renderer, home)
        subprocess.run([args.helper, "profile", weather, "1"], env=env, check=True, stdout=subprocess.DEVNULL)

        def close_farm():
            if not find_window(PET_TITLE):
                raise RuntimeError("the pet window did not appear")
            if not farm_open:
                # A close sent before the window handles it is lost: ask again until it is gone.
                deadline = time.monotonic() + 20
                while True:
                    farm = find_window(FARM_TITLE, timeout=0.5)
                    if not farm:
                        break
                    if time.monotonic() > deadline:
                        raise RuntimeError("the farm window would not close")
                    subprocess.run([args.helper, "close", farm], env=env, check=True)
                    time.sleep(1.0)

        return measure([args.app], env, args, after_start=close_farm, window_title=FARM_TITLE)


def summary(values):
    return min(values), statistics.median(values), max(values)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the benchmark build directory")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before measuring")
    parser.add_argument("--window", type=float, default=15.0, help="seconds measured")
    parser.add_argument("--renderers", default="OpenGL,software")
    parser.add_argument("--app", help="the application to measure (default: the build's own)")
    parser.add_argument("--cases", default="timers,pet,farm,rain",
                        help="which cases beside the floor: timers, pet, farm, rain (the pet's ratios need pet)")
    args = parser.parse_args()
    chosen = set(args.cases.split(","))
    args.floor = os.path.join(args.build, "bench", "tamsel_bench_floor")
    args.helper = os.path.join(args.build, "bench", "tamsel_bench_helper")
    args.app = args.app or os.path.join(args.build, "bin", "tamsel")
    pack = os.path.join(args.build, "Resources", "EncryptedAssets", "H3")
    args.page = os.path.join(pack, "idle-00.png")
    args.frames = 8
    for path in (args.floor, args.helper, args.app, args.page):
        if not os.path.exists(path):
            sys.exit(f"missing {path}")
    if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
        sys.exit("needs xdotool and an X server (DISPLAY)")

    print(f"process benchmark: {args.runs} runs, {args.settle:g} s settling, {args.window:g} s measured; "
          f"CPU in % of one core, peak RSS in MiB; ratios are to the floor of the same run")
    for renderer in args.renderers.split(","):
        floor = []
        timers = []
        cases = {name: [] for name, _, _, short in CASES if short in chosen}
        for run in range(args.runs):
            floor.append(run_floor(args, renderer))
            if "timers" in chosen:
                timers.append(run_floor(args, renderer, pet_timers=True))
            for name, weather, farm_open, short in CASES:
                if name in cases:
                    cases[name].append(run_app(args, renderer, weather, farm_open))
        print(f"\n== {renderer}")
        print(f"{'case':40} {'CPU % min/med/max':>22} {'x floor min/med/max':>22} "
              f"{'RSS MiB med':>12} {'RSS - floor':>12} {'x pet only (med)':>17} {'x floor+timers (med)':>21}")
        fcpu = [c for c, _ in floor]
        frss = [r for _, r in floor]
        print(f"{'the floor':40} {'%5.1f %5.1f %5.1f' % summary(fcpu):>22} {'':>22} "
              f"{statistics.median(frss):12.0f} {'':>12}")
        pet_only = [c for c, _ in cases.get(CASES[0][0], [])] or [float("nan")] * args.runs
        with_timers = [c for c, _ in timers]
        rows = ([(TIMERS_CASE, timers)] if timers else []) + list(cases.items())
        for name, results in rows:
            cpu = [c for c, _ in results]
            rss = [r for _, r in results]
            ratios = [c / f if f > 0 else float("inf") for c, f in zip(cpu, fcpu)]
            extra = [r - f for r, f in zip(rss, frss)]
            # Against the floor with the pet's timers: what a case adds beyond the timers it must keep.
            beyond = "" if name == TIMERS_CASE or not with_timers else "%21.2f" % statistics.median(
                [c / t if t > 0 else float("inf") for c, t in zip(cpu, with_timers)])
            print(f"{name:40} {'%5.1f %5.1f %5.1f' % summary(cpu):>22} {'%5.2f %5.2f %5.2f' % summary(ratios):>22} "
                  f"{statistics.median(rss):12.0f} {statistics.median(extra):+12.0f} "
                  f"{statistics.median([c / p if p > 0 else float('inf') for c, p in zip(cpu, pet_only)]):17.2f} "
                  f"{beyond}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
