# Python 3 contender for the output benchmark: sends 16 MiB in 4 KiB chunks
# of the door's text (56 letters, then 8 box-drawing bytes in every 64) to an
# inherited socket (its descriptor number is the argument).
import socket, sys

s = socket.socket(fileno=int(sys.argv[1]))
chunk = bytes(97 + i % 26 if i % 64 < 56 else 0xC4 for i in range(4096))
for _ in range(4096):
    s.sendall(chunk)
