# Loaded into gdb (gdb -x): counts marker texts in every readable mapping of the stopped
# inferior. Memory is read through /proc/PID/mem, so regions kept out of core dumps count too.
# gdb is the tracer, so it may read that file whatever the system's ptrace policy.
import gdb


def count_markers(markers_path, result_path):
    pid = gdb.selected_inferior().pid
    if pid <= 0:
        raise gdb.GdbError("no live inferior")
    with open(markers_path, "rb") as f:
        markers = [m for m in f.read().split(b"\n") if m]
    counts = dict.fromkeys(markers, 0)
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "r" not in fields[1]:
                continue
            if len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]"):
                continue
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(lo)
                data = mem.read(hi - lo)
            except OSError:
                continue
            for m in markers:
                counts[m] += data.count(m)
    with open(result_path, "wb") as out:
        for m in markers:
            out.write(m + b" " + str(counts[m]).encode() + b"\n")
