# Python 3 contender for the echo benchmark: a blocking recv/send loop on an
# inherited socket (its descriptor number is the argument).
import socket, sys

s = socket.socket(fileno=int(sys.argv[1]))
while True:
    b = s.recv(1024)
    if not b:
        break
    s.sendall(b)
