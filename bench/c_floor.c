/* The floor for whole-process BMP-in, BMP-out tools: read the file, copy its
 * pixels once with memcpy, write the file. No decoding and no checks beyond
 * what keeps it from crashing: any tool that really reads and writes BMP
 * files does at least this much work.
 *
 *   c_floor IN.bmp OUT.bmp
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int read_all(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

static int write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put <= 0) return -1;
    p += put;
    n -= (size_t)put;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_floor IN.bmp OUT.bmp\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || st.st_size < 54) {
    perror(argv[1]);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  unsigned char* file = malloc(size);
  unsigned char* copy = malloc(size);
  if (file == NULL || copy == NULL || read_all(in, file, size) != 0) {
    perror(argv[1]);
    return 1;
  }
  close(in);
  unsigned offset = file[10] | file[11] << 8 | file[12] << 16 | (unsigned)file[13] << 24;
  if (offset > size) offset = (unsigned)size;
  memcpy(copy, file, offset);                          /* the headers */
  memcpy(copy + offset, file + offset, size - offset); /* the pixels, once */
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write_all(out, copy, size) != 0 || close(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  free(file);
  free(copy);
  return 0;
}
