"""The engine's processes behind each running program that uses the engine
stand-in, one line each with its anonymous memory: Chromium's browser
process (known by its profile folder "VelCef.<Windows process id>") with
every process under it, and the stand-in's watchdog ("--parent-pid=<id>").
Proportional shares (Pss_Anon, MiB), as the client benchmark sums them; run
it while bench/e2e/run-client-bench.sh holds a client or its reference idle
to see where the two differ.
  engine_processes.py"""
import os
import re


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def rollup(pid):
    figures = {}
    for line in read("/proc/%s/smaps_rollup" % pid).decode(errors="replace").splitlines():
        key, _, value = line.partition(":")
        if key in ("Pss_Anon", "Rss"):
            figures[key] = int(value.split()[0]) / 1024
    return figures


def main():
    processes = {}  # pid: (parent pid, command line)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        line = read("/proc/%s/cmdline" % pid).replace(b"\0", b" ").decode(errors="replace")
        stat = read("/proc/%s/stat" % pid).decode(errors="replace")
        if line and ")" in stat:
            processes[pid] = (stat[stat.rfind(")") + 2:].split()[1], line)
    browsers = {}
    for pid, (_, line) in processes.items():
        found = re.search(r"VelCef\.(\d+)", line)
        if found and "--type=" not in line:
            browsers.setdefault(found.group(1), []).append(pid)
    for owner, members in sorted(browsers.items()):
        for pid in members:  # grows while it is read: the whole tree
            members += [p for p, (parent, _) in processes.items() if parent == pid and p not in members]
        watchdogs = [p for p, (_, line) in processes.items() if "--parent-pid=%s " % owner in line + " "]
        rows, total = [], 0.0
        for pid in members + watchdogs:
            line = processes[pid][1]
            kind = re.search(r"--type=(\S+)", line)
            kind = kind.group(1) if kind else ("watchdog" if pid in watchdogs else "browser")
            sub = re.search(r"--utility-sub-type=([^.\s]+)", line)
            if sub:
                kind += ":" + sub.group(1)
            figures = rollup(pid)
            total += figures.get("Pss_Anon", 0)
            rows.append("  %7s %-24s Pss_Anon %7.1f  Rss %7.1f" % (pid, kind, figures.get("Pss_Anon", 0),
                                                                  figures.get("Rss", 0)))
        print("VelCef.%s: %.1f MiB in %d processes" % (owner, total, len(rows)))
        print("\n".join(rows))


if __name__ == "__main__":
    main()
