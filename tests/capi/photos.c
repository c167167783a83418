/* SPDX-License-Identifier: MIT */
/* vantrel_quantize from C on the corpus photos against the program: for each
   photo, the palette and every index equal those of the program's output
   file read back, and the color count and both errors equal what it prints.
   The rows go in as the BMP stores them, as the program takes them; given
   bottom-up in memory with a negative stride, or four bytes a pixel, they
   give the same result.
     photos PROGRAM PHOTOS_DIR SCRATCH_DIR
   Exit status 77 (a skip) without the photos. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel/vantrel.h"

static int failures = 0;

#define CHECK(condition, ...)                  \
  do {                                         \
    if (!(condition)) {                        \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fprintf(stderr, "\n");                   \
      ++failures;                              \
    }                                          \
  } while (0)

typedef struct bytes {
  uint8_t* data;
  size_t size;
} bytes;

static bytes read_file(const char* name) {
  bytes b = {NULL, 0};
  FILE* f = fopen(name, "rb");
  long size;
  if (f == NULL) return b;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    b.data = malloc((size_t)size + 1);
    if (b.data != NULL && fread(b.data, 1, (size_t)size, f) == (size_t)size) {
      b.size = (size_t)size;
      b.data[b.size] = 0; /* so that text can be searched */
    }
  }
  fclose(f);
  return b;
}

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The line of text that begins with prefix, after the prefix. */
static const char* line_after(const char* text, const char* prefix) {
  const char* at = strstr(text, prefix);
  return at == NULL ? "" : at + strlen(prefix);
}

static int same_result(const vantrel_result* a, const vantrel_result* b) {
  return a->color_count == b->color_count && memcmp(a->palette, b->palette, sizeof a->palette) == 0 &&
         a->max_error == b->max_error && a->average_error == b->average_error;
}

static void check_photo(const char* program, const char* dir, const char* name, const char* scratch) {
  char input[4096], output[4096], console[4096], command[16384], printed[64];
  bytes in, out, text;
  int32_t width, height, rows;
  size_t in_row, out_row, offset, y;
  vantrel_image image;
  vantrel_result result;
  uint8_t* indexes;
  int i;

  snprintf(input, sizeof input, "%s/%s", dir, name);
  snprintf(output, sizeof output, "%s/%s-8bit.bmp", scratch, name);
  snprintf(console, sizeof console, "%s/%s.txt", scratch, name);
  snprintf(command, sizeof command, "\"%s\" \"%s\" \"%s\" >\"%s\"", program, input, output, console);
  CHECK(system(command) == 0, "%s: the program failed", name);
  in = read_file(input);
  out = read_file(output);
  text = read_file(console);
  CHECK(in.size > 54 && out.size > 1078 && text.size > 0, "%s: no input, output or console text", name);
  if (in.size <= 54 || out.size <= 1078 || text.size == 0) return;

  width = (int32_t)le32(in.data + 18);
  height = (int32_t)le32(in.data + 22);
  rows = height < 0 ? -height : height;
  in_row = ((size_t)width * 3 + 3) & ~(size_t)3;
  out_row = ((size_t)width + 3) & ~(size_t)3;
  offset = le32(in.data + 10);
  CHECK(offset + in_row * (size_t)rows <= in.size, "%s: input shorter than its rows", name);
  CHECK(1078 + out_row * (size_t)rows <= out.size, "%s: output shorter than its rows", name);

  image.pixels = in.data + offset;
  image.width = width;
  image.height = rows;
  image.row_stride = (ptrdiff_t)in_row;
  image.layout = VANTREL_BGR;
  indexes = malloc((size_t)width * (size_t)rows);
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  CHECK(vantrel_quantize(&image, 236, indexes, width, &result) == VANTREL_OK, "%s: vantrel_quantize failed", name);

  for (i = 0; i < 256; ++i) {
    const uint8_t* quad = out.data + 54 + 4 * i; /* blue, green, red, 0 */
    CHECK(result.palette[i][0] == quad[2] && result.palette[i][1] == quad[1] && result.palette[i][2] == quad[0],
          "%s: palette entry %d differs", name, i);
  }
  for (y = 0; y < (size_t)rows; ++y)
    CHECK(memcmp(indexes + y * (size_t)width, out.data + 1078 + y * out_row, (size_t)width) == 0,
          "%s: the indexes of stored row %lu differ", name, (unsigned long)y);
  CHECK(result.color_count == atoi(line_after((char*)text.data, "Number of quantized colors = ")),
        "%s: color count %d differs", name, result.color_count);
  snprintf(printed, sizeof printed, "%2.2f\n", result.max_error);
  CHECK(strncmp(printed, line_after((char*)text.data, "Maximum quantization error = "), strlen(printed)) == 0,
        "%s: maximum error %s differs", name, printed);
  snprintf(printed, sizeof printed, "%2.2f\n", result.average_error);
  CHECK(strncmp(printed, line_after((char*)text.data, "Average quantization error = "), strlen(printed)) == 0,
        "%s: average error %s differs", name, printed);

  { /* The same rows bottom-up in memory, and as four bytes a pixel. */
    uint8_t *flipped = malloc(in_row * (size_t)rows), *wide = malloc((size_t)width * 4 * (size_t)rows);
    uint8_t* flipped_indexes = malloc((size_t)width * (size_t)rows);
    vantrel_result other;
    size_t x;
    for (y = 0; y < (size_t)rows; ++y) {
      memcpy(flipped + ((size_t)rows - 1 - y) * in_row, in.data + offset + y * in_row, in_row);
      for (x = 0; x < (size_t)width; ++x) {
        memcpy(wide + (y * (size_t)width + x) * 4, in.data + offset + y * in_row + 3 * x, 3);
        wide[(y * (size_t)width + x) * 4 + 3] = (uint8_t)(x + y);
      }
    }
    image.pixels = flipped + ((size_t)rows - 1) * in_row;
    image.row_stride = -(ptrdiff_t)in_row;
    other.size = sizeof other;
    CHECK(vantrel_quantize(&image, 236, flipped_indexes, width, &other) == VANTREL_OK && same_result(&result, &other) &&
              memcmp(indexes, flipped_indexes, (size_t)width * (size_t)rows) == 0,
          "%s: bottom-up rows with a negative stride differ", name);
    image.pixels = wide;
    image.row_stride = (ptrdiff_t)width * 4;
    image.layout = VANTREL_BGRX;
    CHECK(vantrel_quantize(&image, 236, flipped_indexes, width, &other) == VANTREL_OK && same_result(&result, &other) &&
              memcmp(indexes, flipped_indexes, (size_t)width * (size_t)rows) == 0,
          "%s: four bytes a pixel differ", name);
    free(flipped);
    free(wide);
    free(flipped_indexes);
  }
  printf("%s: %d x %d, %d colors, maximum error %.2f, average error %.2f\n", name, width, height, result.color_count,
         result.max_error, result.average_error);
  free(indexes);
  free(in.data);
  free(out.data);
  free(text.data);
}

int main(int argc, char** argv) {
  DIR* dir;
  struct dirent* entry;
  int photos = 0;
  if (argc != 4) {
    fprintf(stderr, "usage: photos PROGRAM PHOTOS_DIR SCRATCH_DIR\n");
    return 2;
  }
  dir = opendir(argv[2]);
  if (dir == NULL) {
    printf("no photos at %s: skipped\n", argv[2]);
    return 77;
  }
  while ((entry = readdir(dir)) != NULL) {
    const size_t length = strlen(entry->d_name);
    if (length > 4 && strcmp(entry->d_name + length - 4, ".bmp") == 0) {
      check_photo(argv[1], argv[2], entry->d_name, argv[3]);
      ++photos;
    }
  }
  closedir(dir);
  CHECK(photos > 0, "no photo in %s", argv[2]);
  return failures == 0 ? 0 : 1;
}
