"""The servers that the examples and the benchmarks start listen on the
loopback alone: a recipe that users copy must not open a port to the network
unless asked. Each program runs in a process of its own (its workers in
more), whose listening TCP sockets are read from /proc while it runs."""

import ipaddress
import os
import pathlib
import sys
import time

import pytest

from helpers import finish, start_python

pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")
pytest.importorskip("numpy")
pytest.importorskip("pyarrow")
pytest.importorskip("pandas")

ROOT = pathlib.Path(__file__).resolve().parents[2]

PROGRAMS = {
    "examples/dask_futures_ids.py": ["--count", "200000", "--workers", "2"],
    "examples/dask_dataframe_ids.py": ["--rows", "200000", "--partitions", "4", "--workers", "2"],
}

# As `python PROGRAM` runs it: its folder first on the path (the examples
# import each other from there).
RUN_PROGRAM = """
import os, runpy, sys
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""

# The benchmark's cluster, made as it makes it and held open for a while.
SCALE_CLUSTER = """
import sys, time
sys.path.insert(0, sys.argv[1])
import scale
with scale.cluster(2, 1) as cluster:
    time.sleep(2)
"""


def session_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The fields after the command, which is in parentheses.
        return int(stat.read().rsplit(")", 1)[1].split()[3])


def socket_inodes(session):
    inodes = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if session_of(pid) != session:
                continue
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[len("socket:["):-1])
        except OSError:  # gone meanwhile
            continue
    return inodes


def address_of(hexadecimal):
    """An address as /proc/net/tcp{,6} writes it: 32-bit words in host order."""
    raw = bytes.fromhex(hexadecimal)
    words = [raw[i:i + 4][::-1] if sys.byteorder == "little" else raw[i:i + 4] for i in range(0, len(raw), 4)]
    return ipaddress.ip_address(b"".join(words))


def listening(inodes):
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes:  # LISTEN
                    host, port = local.split(":")
                    found.add((address_of(host), int(port, 16)))
    return found


def loopback(address):
    mapped = getattr(address, "ipv4_mapped", None)
    return (mapped or address).is_loopback


def listening_while_it_runs(process):
    """Every listening socket of the process's session, read until it ends."""
    seen = set()
    while process.poll() is None:
        seen |= listening(socket_inodes(process.pid))
        time.sleep(0.05)
    return seen


@pytest.mark.parametrize("program", [*PROGRAMS, "bench/scale.py cluster"])
def test_servers_listen_on_the_loopback_alone(program):
    if program in PROGRAMS:
        process = start_python(RUN_PROGRAM, args=[str(ROOT / program), *PROGRAMS[program]])
    else:
        process = start_python(SCALE_CLUSTER, args=[str(ROOT / "bench")])
    seen = listening_while_it_runs(process)
    completed = finish(process, timeout=300)
    assert completed.returncode == 0, completed.stderr[-3000:]
    # At least the scheduler listened: the sockets were read in time.
    assert seen, "no listening socket was seen"
    outside = sorted(f"{address}:{port}" for address, port in seen if not loopback(address))
    assert not outside, f"listening beyond the loopback: {outside}"
