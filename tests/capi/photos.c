/* SPDX-License-Identifier: MIT */
/* vantrel_quantize from C on the corpus photos against the program: for each
   photo, the palette and every index equal those of the program's output
   file read back, and the color count and both errors equal what it prints.
   The rows go in as the BMP stores them, as the program takes them; given
   bottom-up in memory with a negative stride, or four bytes a pixel, they
   give the same result. vantrel_convert_file writes the program's file and
   its console text, on the same streams.
     photos PROGRAM PHOTOS_DIR SCRATCH_DIR
   Exit status 77 (a skip) without the photos. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/capi/check.h"
#include "vantrel/vantrel.h"

/* A file's contents, owned by whoever called read_file, who frees data. size leaves out the NUL
   stored after the last byte. */
typedef struct bytes {
  uint8_t* data;
  size_t size;
} bytes;

/* Reads the file whole. One that cannot be opened or is empty gives NULL and 0; after a short read
   size stays 0 while data still has to be freed, so callers test size before they use the bytes. */
static bytes read_file(const char* name) {
  bytes b = {NULL, 0};
  FILE* f = fopen(name, "rb");
  long size;
  if (f == NULL) return b;
  /* Measures by seeking to the end. The test for > 0 turns away both an empty file and ftell's -1,
     which would otherwise become a huge size_t. */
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

/* Puts the number together byte by byte, so neither the host's byte order nor alignment matters:
   36 00 00 00 in hex gives 54. The casts come before the shifts because a byte of 128 or more
   shifted by 24 would overflow an int. */
static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The line of text that begins with prefix, after the prefix. */
static const char* line_after(const char* text, const char* prefix) {
  /* What is returned runs on to the end of the text, not of the line, so callers use atoi, which
     stops at the newline, or compare a fixed length. A missing prefix gives "", which atoi reads
     as 0 and which matches no printed figure. */
  const char* at = strstr(text, prefix);
  return at == NULL ? "" : at + strlen(prefix);
}

/* Console text as it came, by stream. */
typedef struct console_text {
  char out[8192], err[8192];
  size_t out_size, err_size;
  int pieces_without_nul;
} console_text;

/* The console callback: sorts the pieces into two strings by stream. It reads text[size], one past
   the piece, to see that a NUL is there. A piece that would not fit with its NUL is dropped whole,
   and the comparison with the program's text then fails. */
static void collect(void* context, vantrel_stream stream, const char* text, size_t size) {
  console_text* c = (console_text*)context;
  char* to = stream == VANTREL_STDOUT ? c->out : c->err;
  size_t* at = stream == VANTREL_STDOUT ? &c->out_size : &c->err_size;
  if (text[size] != 0) ++c->pieces_without_nul;
  if (*at + size < sizeof c->out) {
    memcpy(to + *at, text, size);
    *at += size;
    to[*at] = 0;
  }
}

/* Compares the palette over its full length, entries past color_count included, and the errors as
   exact doubles: the same pixels must give the same arithmetic, however they lie in memory. */
static int same_result(const vantrel_result* a, const vantrel_result* b) {
  return a->color_count == b->color_count && memcmp(a->palette, b->palette, sizeof a->palette) == 0 &&
         a->max_error == b->max_error && a->average_error == b->average_error;
}

/* Runs the program on one photo, then checks vantrel_convert_file against the files it left, then
   vantrel_quantize on the input's raw rows against the palette and indexes in the output, and last
   the same pixels in two other memory layouts. */
static void check_photo(const char* program, const char* dir, const char* name, const char* scratch) {
  char input[4096], output[4096], console[4096], errors[4096], converted[4096], command[24576], printed[64];
  bytes in, out, text, error_text, converted_bytes;
  vantrel_conversion conversion;
  static console_text collected;
  int32_t width, height, rows;
  size_t in_row, out_row, offset, y;
  vantrel_image image;
  vantrel_result result;
  uint8_t* indexes;
  int i;

  snprintf(input, sizeof input, "%s/%s", dir, name);
  snprintf(output, sizeof output, "%s/%s-8bit.bmp", scratch, name);
  snprintf(console, sizeof console, "%s/%s.txt", scratch, name);
  snprintf(errors, sizeof errors, "%s/%s.err", scratch, name);
  snprintf(converted, sizeof converted, "%s/%s-converted.bmp", scratch, name);
  /* The quotes let the shell take names with spaces. The two streams go to separate files because
     they are compared separately. */
  snprintf(command, sizeof command, "\"%s\" \"%s\" \"%s\" >\"%s\" 2>\"%s\"", program, input, output, console, errors);
  CHECK(system(command) == 0, "%s: the program failed", name);
  in = read_file(input);
  out = read_file(output);
  text = read_file(console);
  error_text = read_file(errors);

  /* The struct is static and still holds the last photo's text; zeroing also makes both strings
     empty and ended. */
  memset(&collected, 0, sizeof collected);
  conversion.size = sizeof conversion;
  CHECK(vantrel_convert_file(input, converted, collect, &collected, &conversion) == VANTREL_OK,
        "%s: vantrel_convert_file failed: %s", name, conversion.message);
  converted_bytes = read_file(converted);
  /* The sizes are compared first, so memcmp does not run past the shorter buffer. */
  CHECK(converted_bytes.size == out.size && memcmp(converted_bytes.data, out.data, out.size) == 0,
        "%s: vantrel_convert_file wrote other bytes than the program", name);
  /* The program's standard output is the banner, then what the call gave. */
  CHECK(collected.out_size > 0 && collected.out_size < text.size &&
            strcmp((char*)text.data + text.size - collected.out_size, collected.out) == 0,
        "%s: the standard output differs: %s", name, collected.out);
  CHECK(error_text.data != NULL && strcmp((char*)error_text.data, collected.err) == 0,
        "%s: the standard error differs: %s", name, collected.err);
  CHECK(collected.pieces_without_nul == 0, "%s: a piece without its NUL", name);
  CHECK(conversion.has_statistics == 1 && conversion.message[0] == 0, "%s: no statistics, or a message", name);
  free(converted_bytes.data);
  free(error_text.data);
  /* 54 is the 14-byte file header plus the 40-byte info header; 1078 adds 256 palette entries of
     four bytes. The return below keeps the header and palette reads inside the buffers. */
  CHECK(in.size > 54 && out.size > 1078 && text.size > 0, "%s: no input, output or console text", name);
  if (in.size <= 54 || out.size <= 1078 || text.size == 0) return;

  width = (int32_t)le32(in.data + 18);
  height = (int32_t)le32(in.data + 22);
  /* A BMP with a negative height stores its top row first. The sign is dropped because rows are
     handled in stored order here, whichever way up the picture is. */
  rows = height < 0 ? -height : height;
  /* BMP rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes, and (15 + 3) &
     ~3 = 16. An output row of one byte a pixel takes 8. */
  in_row = ((size_t)width * 3 + 3) & ~(size_t)3;
  out_row = ((size_t)width + 3) & ~(size_t)3;
  /* The input's pixel data starts where its header says, which need not be 54; the output's is
     taken to start at 1078, right after its full palette. */
  offset = le32(in.data + 10);
  CHECK(offset + in_row * (size_t)rows <= in.size, "%s: input shorter than its rows", name);
  CHECK(1078 + out_row * (size_t)rows <= out.size, "%s: output shorter than its rows", name);

  image.pixels = in.data + offset;
  image.width = width;
  image.height = rows;
  image.row_stride = (ptrdiff_t)in_row;
  image.layout = VANTREL_BGR;
  /* Packed without padding, with the width as index stride, while the file's rows are padded;
     hence the row by row comparison below, which leaves the padding out. */
  indexes = malloc((size_t)width * (size_t)rows);
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  /* 236 is the limit the program uses when no option is given, as in the command above; another
     number could give another palette. */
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
  CHECK(conversion.color_count == result.color_count && conversion.max_error == result.max_error &&
            conversion.average_error == result.average_error,
        "%s: vantrel_convert_file's statistics differ", name);
  /* Printed in the program's own format, so the two agree to two decimals. The newline is part of
     the comparison: 3.45 would otherwise match the start of 3.456. */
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
      /* Stored row y goes to place rows - 1 - y, padding and all: of three rows, row 0 lands last. */
      memcpy(flipped + ((size_t)rows - 1 - y) * in_row, in.data + offset + y * in_row, in_row);
      for (x = 0; x < (size_t)width; ++x) {
        memcpy(wide + (y * (size_t)width + x) * 4, in.data + offset + y * in_row + 3 * x, 3);
        /* The fourth byte varies from pixel to pixel, so a quantizer that let it into the color
           would give a different result. */
        wide[(y * (size_t)width + x) * 4 + 3] = (uint8_t)(x + y);
      }
    }
    /* pixels points at the first row to be read, which is now the last in memory. With three rows
       of 16 bytes that is offset 32, and a stride of -16 then leads to 16 and 0. */
    image.pixels = flipped + ((size_t)rows - 1) * in_row;
    image.row_stride = -(ptrdiff_t)in_row;
    other.size = sizeof other;
    CHECK(vantrel_quantize(&image, 236, flipped_indexes, width, &other) == VANTREL_OK && same_result(&result, &other) &&
              memcmp(indexes, flipped_indexes, (size_t)width * (size_t)rows) == 0,
          "%s: bottom-up rows with a negative stride differ", name);
    image.pixels = wide;
    /* Four-byte pixels need no padding, so a row is exactly width * 4. The rows are back in stored
       order and should give the same indexes. */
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
    /* The length test comes first because length - 4 would wrap around for a shorter name. The
       ending is matched in lower case. */
    if (length > 4 && strcmp(entry->d_name + length - 4, ".bmp") == 0) {
      check_photo(argv[1], argv[2], entry->d_name, argv[3]);
      ++photos;
    }
  }
  closedir(dir);
  /* A folder that exists but holds no photo is a failure, not a skip, so an empty corpus does not
     pass unnoticed. */
  CHECK(photos > 0, "no photo in %s", argv[2]);
  return failures == 0 ? 0 : 1;
}
