/* Baseline for bench/files.py: reads a text file line by line with getline
   and prints the number of lines and bytes. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    FILE *f = fopen(argv[1], "r");
    if (!f) return 1;
    char *line = NULL;
    size_t cap = 0;
    ssize_t n;
    long lines = 0, bytes = 0;
    while ((n = getline(&line, &cap, f)) >= 0) {
        lines++;
        bytes += n;
    }
    printf("%ld %ld\n", lines, bytes);
    free(line);
    fclose(f);
    return 0;
}
