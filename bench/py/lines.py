# Python 3 contender for the file benchmark: reads a text file line by line
# and prints the number of lines and bytes.
import sys

lines = size = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        lines += 1
        size += len(line)
print(lines, size)
