#!/usr/bin/env python3
"""The limit of a download from morvel-sim on this machine: a plain socket asks the simulator for
/big.dat (morvel-sim --big-file MEGABYTES) and writes what comes to a file in 256 KiB blocks.

    plain_sim_download.py PORT OUTPUT [EXPECTED_BYTES]

Without EXPECTED_BYTES it reads until the simulator has been silent for two seconds and prints the
count, to be given next time."""
import socket
import sys
import time

# The file request for "/big.dat" from offset 0, as morvelctl sends it (MFTP command 6).
FILE_REQUEST = bytes.fromhex("550612009305000000000000001008" "2f6269672e646174" "1b")
BLOCK = 256 * 1024

port, output = int(sys.argv[1]), sys.argv[2]
expected = int(sys.argv[3]) if len(sys.argv) > 3 else 0
connection = socket.create_connection(("127.0.0.1", port))
connection.settimeout(60)  # the simulator prepares the whole file before it answers
buffer = bytearray(BLOCK)
view = memoryview(buffer)
filled = received = 0
first = None
with open(output, "wb", buffering=0) as out:
    connection.sendall(FILE_REQUEST)
    try:
        while not expected or received < expected:
            n = connection.recv_into(view[filled:filled + 65536])
            if n == 0:
                break
            if first is None:
                first = time.monotonic()
                if not expected:
                    connection.settimeout(2)
            filled += n
            received += n
            if filled == BLOCK:
                out.write(view[:filled])
                filled = 0
    except socket.timeout:
        pass
    out.write(view[:filled])
end = time.monotonic() - (0 if expected else 2)
print(f"plain socket to a file: {received} bytes in {end - first:.3f} s = {received / (end - first) / 1e6:.0f} MB/s")
