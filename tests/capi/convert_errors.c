/* SPDX-License-Identifier: MIT */
/* vantrel_convert_file's failures from C: the program's message for a
   missing input and for a full device (after a mapping pass that stopped,
   with its statistics and the error line before them), its refusals, and a
   NULL console that prints nothing.
     convert_errors SCRATCH_DIR */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tests/capi/check.h"
#include "vantrel/vantrel.h"

/* The pieces as they came: "1:" or "2:" and the text, one after another. */
static char pieces[8192];

static void collect(void* context, vantrel_stream stream, const char* text, size_t size) {
  size_t at = strlen(pieces);
  (void)context;
  if (at + size + 3 < sizeof pieces) snprintf(pieces + at, sizeof pieces - at, "%d:%s", (int)stream, text);
}

static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* A 24-bit BMP of width x height pixels, larger than an output buffer. */
static int write_bmp(const char* name, int width, int height) {
  static uint8_t file[54 + 900 * 200];
  const size_t row = ((size_t)width * 3 + 3) & ~(size_t)3;
  const size_t size = 54 + row * (size_t)height;
  size_t i;
  FILE* f;
  memset(file, 0, 54);
  file[0] = 'B';
  file[1] = 'M';
  put32(file + 2, (uint32_t)size);
  put32(file + 10, 54);
  put32(file + 14, 40);
  put32(file + 18, (uint32_t)width);
  put32(file + 22, (uint32_t)height);
  file[26] = 1;
  file[28] = 24;
  for (i = 54; i < size; ++i) file[i] = (uint8_t)(i * 7 + i / row);
  f = fopen(name, "wb");
  if (f == NULL) return 0;
  i = fwrite(file, 1, size, f);
  return fclose(f) == 0 && i == size;
}

int main(int argc, char** argv) {
  char input[4096], missing[4096];
  vantrel_conversion result;
  if (argc != 2) return 2;
  snprintf(input, sizeof input, "%s/in.bmp", argv[1]);
  snprintf(missing, sizeof missing, "%s/no such file.bmp", argv[1]);
  if (!write_bmp(input, 300, 200)) return 2;

  result.size = sizeof result;
  pieces[0] = 0;
  CHECK(vantrel_convert_file(missing, input, collect, NULL, &result) == VANTREL_CONVERSION_FAILED, "missing input");
  CHECK(strncmp(result.message, "could not open file ", 20) == 0 && strcmp(result.message + 20, missing) == 0,
        "message %s", result.message);
  CHECK(result.has_statistics == 0, "statistics without a mapping pass");
  CHECK(strncmp(pieces, "2:ERROR: could not open file ", 29) == 0, "console %s", pieces);

  pieces[0] = 0;
  CHECK(vantrel_convert_file(input, "/dev/full", collect, NULL, &result) == VANTREL_CONVERSION_FAILED, "/dev/full");
  CHECK(strcmp(result.message, "could not write to file /dev/full") == 0, "message %s", result.message);
  CHECK(result.has_statistics == 1 && result.color_count > 0, "no statistics after the mapping pass");
  CHECK(strstr(pieces,
               "2:Mapping colors to 8-bit palette ...\n2:ERROR: could not write to file /dev/full\n"
               "1:\nNumber of quantized colors = ") != NULL &&
            strstr(pieces, "\n2:\nColor quantization complete\n") != NULL,
        "console %s", pieces);

  /* Refusals, which write nothing. */
  memset(&result, 0x5A, sizeof result);
  result.size = sizeof result;
  CHECK(vantrel_convert_file(NULL, "x", NULL, NULL, &result) == VANTREL_BAD_ARGUMENT, "no input name");
  CHECK(vantrel_convert_file(input, NULL, NULL, NULL, &result) == VANTREL_BAD_ARGUMENT, "no output name");
  CHECK(vantrel_convert_file(input, "x", NULL, NULL, NULL) == VANTREL_BAD_ARGUMENT, "no result");
  result.size = sizeof result - 1;
  CHECK(vantrel_convert_file(input, "x", NULL, NULL, &result) == VANTREL_BAD_ARGUMENT, "a result too small");
  CHECK(result.color_count == 0x5A5A5A5A, "a refusal wrote");

  /* Without a console, nothing on the process's streams either (the test
     runner shows them: the check is that this line comes alone). */
  result.size = sizeof result;
  snprintf(missing, sizeof missing, "%s/out.bmp", argv[1]);
  CHECK(vantrel_convert_file(input, missing, NULL, NULL, &result) == VANTREL_OK, "no console: %s", result.message);
  printf("converted without a console\n");
  return failures == 0 ? 0 : 1;
}
