/* SPDX-License-Identifier: MIT */
/* vantrel's octree color quantizer from C, and from any language that calls
   C (ctypes, cffi, Rust, Go): one call quantizes an image in memory.

     #include <vantrel/vantrel.h>

     vantrel_image image = {rgb, width, height, stride, VANTREL_RGB};
     vantrel_result result;
     result.size = sizeof result;
     vantrel_status status = vantrel_quantize(&image, 236, indexes, width, &result);
     if (status != VANTREL_OK) fprintf(stderr, "%s\n", vantrel_status_message(status));
     // result.palette[indexes[y * width + x]] replaces pixel (x, y)

   Link with -lvantrel (pkg-config vantrel; CMake: find_package(vantrel),
   target vantrel::vantrel). Every function is safe from any thread: calls
   on several threads at once run in parallel and each gives the result it
   gives alone. No function keeps a pointer it was given after it returns. */
#ifndef VANTREL_VANTREL_H_
#define VANTREL_VANTREL_H_

#include <stddef.h>
#include <stdint.h>

#include "quantizer/version.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define VANTREL_C_API __attribute__((visibility("default")))
#else
#define VANTREL_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call gave: VANTREL_OK, or why it did nothing. */
typedef enum vantrel_status {
  VANTREL_OK = 0,
  VANTREL_BAD_ARGUMENT = 1,
  VANTREL_OUT_OF_MEMORY = 2,
  VANTREL_CONVERSION_FAILED = 3 /* vantrel_convert_file: the message says why */
} vantrel_status;

/* The layout of a pixel in memory: three bytes in the order named, or four
   whose fourth (alpha or padding) is ignored. */
typedef enum vantrel_layout {
  VANTREL_RGB = 0,
  VANTREL_BGR = 1,
  VANTREL_RGBA = 2,
  VANTREL_BGRA = 3,
  VANTREL_RGBX = 4,
  VANTREL_BGRX = 5
} vantrel_layout;

/* An image in memory: height rows of width pixels, row y starting at
   pixels + y * row_stride. The stride is signed: negative when row 1 lies
   below row 0 in memory. Its size is at least a row's bytes. */
typedef struct vantrel_image {
  const uint8_t* pixels; /* the first pixel of row 0 */
  int32_t width;
  int32_t height;
  ptrdiff_t row_stride;
  int layout; /* a vantrel_layout */
} vantrel_image;

/* What vantrel_quantize gives. The caller sets size to sizeof(vantrel_result)
   before the call: a later release may add fields at the end, and writes
   only those that the caller's size holds. */
typedef struct vantrel_result {
  size_t size;
  int color_count;         /* palette entries in use: 0 for an image without pixels */
  uint8_t palette[256][3]; /* red, green, blue of index i; black from color_count on */
  double max_error;        /* the largest distance of a pixel to its palette color */
  double average_error;    /* the distances' sum over the pixels; 0 without pixels */
} vantrel_result;

/* Quantizes image into at most max_colors (1 to 256) colors. The rows are
   taken in the order given, which decides the palette: for the result of
   the vantrel program on a BMP, give the rows as the file stores them (for
   a positive height, bottom row first: pixels at the start of the pixel
   data and a positive stride). When indexes is not NULL, the palette index
   of pixel (x, y) goes to indexes[y * index_stride + x] (a signed stride of
   at least width in size). On a status other than VANTREL_OK nothing is
   written to indexes or result. VANTREL_BAD_ARGUMENT for a NULL image or
   result, a result size below that of this release's first vantrel_result,
   max_colors out of range, a negative width or height, an unknown layout, a
   stride smaller than a row, or NULL pixels for an image with pixels. */
VANTREL_C_API vantrel_status vantrel_quantize(const vantrel_image* image, int max_colors, uint8_t* indexes,
                                              ptrdiff_t index_stride, vantrel_result* result);

/* The stream of a piece of console text: the program's standard output
   (the statistics) or standard error (progress and error lines). */
typedef enum vantrel_stream { VANTREL_STDOUT = 1, VANTREL_STDERR = 2 } vantrel_stream;

/* Receives each piece of a conversion's console text the moment the program
   would write it: a line, or a blank line and a line, ending in a newline,
   size bytes at text followed by a NUL. text is valid during the call only.
   Called on the thread that converts. */
typedef void (*vantrel_console)(void* context, vantrel_stream stream, const char* text, size_t size);

/* What vantrel_convert_file gives; size as for vantrel_result. */
typedef struct vantrel_conversion {
  size_t size;
  int has_statistics; /* 1 when the mapping pass ran, also when it stopped: the figures below */
  int color_count;
  double max_error;
  double average_error;
  /* On a failure the error line's text after "ERROR: " (cut to fit, with
     its NUL); else empty. */
  char message[4352];
} vantrel_conversion;

/* Converts the 24-bit BMP file input into the 8-bit BMP file output as the
   vantrel program does: the same bytes, the same safe placement (an
   existing output is replaced only by a whole new file), the same failures
   and, to console when it is not NULL, the same console text, without the
   dialogue's banner and prompts; nothing is printed otherwise.
   VANTREL_CONVERSION_FAILED with the program's message, also after a
   mapping pass that stopped (has_statistics is then 1);
   VANTREL_OUT_OF_MEMORY when memory ran out; VANTREL_BAD_ARGUMENT for a
   NULL name or result, or a result size below this release's. Absent from
   a build of the quantizer library alone (-DVANTREL_PROGRAM=OFF). */
VANTREL_C_API vantrel_status vantrel_convert_file(const char* input, const char* output, vantrel_console console,
                                                  void* context, vantrel_conversion* result);

/* The text of a status: static, never NULL, also for a value that is no
   vantrel_status. */
VANTREL_C_API const char* vantrel_status_message(int status);

/* The release of the library that runs, as "MAJOR.MINOR.PATCH": static. It
   may be later than the VANTREL_VERSION_STRING the caller was built with. */
VANTREL_C_API const char* vantrel_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_VANTREL_H_ */
