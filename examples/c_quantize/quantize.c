/* SPDX-License-Identifier: MIT */
/* The C interface in one call: an image made here (a ramp, four bytes a
   pixel and its rows stored bottom-up, as many decoders and BMP files give
   them) quantized to at most COLORS colors; prints the palette's size, the
   errors and the first entries.
     quantize [COLORS]    COLORS: 1 to 256, default 236
   Build: cc -std=c99 quantize.c $(pkg-config --cflags --libs vantrel) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vantrel/vantrel.h>

int main(int argc, char** argv) {
  enum { kWidth = 64, kHeight = 48 };
  static uint8_t pixels[kHeight][kWidth][4];
  static uint8_t indexes[kHeight][kWidth];
  const int colors = argc > 1 ? atoi(argv[1]) : 236;
  vantrel_image image;
  vantrel_result result;
  vantrel_status status;
  int x, y, i;

  for (y = 0; y < kHeight; ++y)
    for (x = 0; x < kWidth; ++x) {
      pixels[y][x][0] = (uint8_t)(4 * x);       /* red */
      pixels[y][x][1] = (uint8_t)(5 * y);       /* green */
      pixels[y][x][2] = (uint8_t)(2 * (x + y)); /* blue */
      pixels[y][x][3] = 255;                    /* alpha, ignored */
    }
  /* Row 0 of the image is the last row in memory: a negative stride. */
  image.pixels = &pixels[kHeight - 1][0][0];
  image.width = kWidth;
  image.height = kHeight;
  image.row_stride = -(ptrdiff_t)sizeof pixels[0];
  image.layout = VANTREL_RGBA;
  result.size = sizeof result;
  status = vantrel_quantize(&image, colors, &indexes[0][0], kWidth, &result);
  if (status != VANTREL_OK) {
    fprintf(stderr, "quantize: %s\n", vantrel_status_message(status));
    return 2;
  }
  printf("vantrel %s: %d x %d pixels, %d colors (at most %d)\n", vantrel_version(), kWidth, kHeight, result.color_count,
         colors);
  printf("maximum error %.2f, average error %.2f\n", result.max_error, result.average_error);
  for (i = 0; i < result.color_count && i < 4; ++i)
    printf("entry %d: %d %d %d\n", i, result.palette[i][0], result.palette[i][1], result.palette[i][2]);
  printf("pixel (0, 0) has index %d\n", indexes[0][0]);
  return 0;
}
