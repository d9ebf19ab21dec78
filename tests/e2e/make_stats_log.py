r"""Writes a connection statistics log ("StatsLog.dat") as an earlier run of
the client would have left it, for the statistics end-to-end test.

  make_stats_log.py <file> v3              version 3: three 32-byte samples
  make_stats_log.py <file> v4-failed-pings version 4: four 40-byte samples,
                                           two of them failed pings, and the
                                           start of a fifth (a run that ended
                                           while writing)

A sample: moment (double, days since 1899-12-30, local time), average
latency (int32), ping time (int32, negative: failed), CPU load (double),
memory size (uint32), traffic (uint32) and, from version 4 on, speed
(double); little-endian."""
import struct
import sys

MIB = 1 << 20
SAMPLES = {
    "v3": (3, [(46000.25, 30, 40, 12.5, 50 * MIB, 100, 0.0),
               (46000.50, 10, 80, 37.5, 70 * MIB, 200, 0.0),
               (46000.75, 20, 60, 5.0, 60 * MIB, 300, 0.0)]),
    "v4-failed-pings": (4, [(46001.25, 30, -1, 12.5, 50 * MIB, 100, 2.0),
                            (46001.50, 10, 80, 37.5, 70 * MIB, 200, 8.0),
                            (46001.75, 20, -7, 5.0, 60 * MIB, 300, 5.0),
                            (46002.00, 20, 40, 5.0, 60 * MIB, 400, 5.0)]),
}


def main():
    path, kind = sys.argv[1], sys.argv[2]
    version, samples = SAMPLES[kind]
    data = bytes([version])
    for moment, latency, ping, cpu, memory, traffic, speed in samples:
        data += struct.pack("<diidII", moment, latency, ping, cpu, memory, traffic)
        if version >= 4:
            data += struct.pack("<d", speed)
    if kind == "v4-failed-pings":
        data += struct.pack("<di", 46002.25, 99)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
