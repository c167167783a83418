/* SPDX-License-Identifier: MIT */
/* vantrel_quantize's refusals from C, each leaving indexes and the result
   as they were; the statuses' texts; the version; and a result of a larger
   size than this release's, whose tail the call leaves alone. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tests/capi/check.h"
#include "vantrel/vantrel.h"

/* A later release's result: this one's fields, then more. */
typedef struct larger_result {
  /* Comes first, so that the address of known is that of the whole struct and a size of sizeof
     larger counted from there takes in later. */
  vantrel_result known;
  double later;
} larger_result;

int main(void) {
  /* Two rows of four pixels, red, green, blue: six colors. */
  static const uint8_t pixels[3 * 4 * 2] = {10, 20, 30, 40, 50, 60, 10, 20, 30, 90, 90, 90,
                                            1,  2,  3,  4,  5,  6,  7,  8,  9,  90, 90, 90};
  const vantrel_image good = {pixels, 4, 2, 12, VANTREL_RGB};
  /* A row differs from the good call in one respect, so a refusal can be pinned on it. The two
     layout rows have a stride of 16, wide enough for four pixels of four bytes, which leaves the
     layout number as the fault. */
  struct {
    const char* name;
    vantrel_image image;
    int max_colors;
    ptrdiff_t index_stride;
    /* offsetof(average_error) gives a size that ends just before that field, so a result cut short
       inside the struct is tried, not just a size of zero. */
    size_t result_size;
    int null_image, null_result;
  } cases[] = {
      {"no image", {pixels, 4, 2, 12, VANTREL_RGB}, 236, 4, sizeof(vantrel_result), 1, 0},
      {"no result", {pixels, 4, 2, 12, VANTREL_RGB}, 236, 4, sizeof(vantrel_result), 0, 1},
      {"a result too small", {pixels, 4, 2, 12, VANTREL_RGB}, 236, 4, offsetof(vantrel_result, average_error), 0, 0},
      {"no colors", {pixels, 4, 2, 12, VANTREL_RGB}, 0, 4, sizeof(vantrel_result), 0, 0},
      {"257 colors", {pixels, 4, 2, 12, VANTREL_RGB}, 257, 4, sizeof(vantrel_result), 0, 0},
      {"an unknown layout", {pixels, 4, 2, 16, 6}, 236, 4, sizeof(vantrel_result), 0, 0},
      {"a negative layout", {pixels, 4, 2, 16, -1}, 236, 4, sizeof(vantrel_result), 0, 0},
      {"rows shorter than their pixels", {pixels, 4, 2, 11, VANTREL_RGB}, 236, 4, sizeof(vantrel_result), 0, 0},
      {"four-byte rows shorter", {pixels, 4, 2, 12, VANTREL_RGBA}, 236, 4, sizeof(vantrel_result), 0, 0},
      {"index rows shorter", {pixels, 4, 2, 12, VANTREL_RGB}, 236, -3, sizeof(vantrel_result), 0, 0},
      {"no pixels", {NULL, 4, 2, 12, VANTREL_RGB}, 236, 4, sizeof(vantrel_result), 0, 0},
      {"a negative width", {pixels, -4, 2, 12, VANTREL_RGB}, 236, 4, sizeof(vantrel_result), 0, 0},
  };
  size_t i;
  vantrel_result result;
  larger_result larger;
  uint8_t indexes[8];

  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The pattern has to go in before size is set, or it would overwrite it. An untouched
       color_count then reads 0x5A5A5A5A. */
    memset(&result, 0x5A, sizeof result);
    result.size = cases[i].result_size;
    memset(indexes, 42, sizeof indexes);
    CHECK(vantrel_quantize(cases[i].null_image ? NULL : &cases[i].image, cases[i].max_colors, indexes,
                           cases[i].index_stride, cases[i].null_result ? NULL : &result) == VANTREL_BAD_ARGUMENT,
          "%s: not refused", cases[i].name);
    CHECK(indexes[0] == 42 && indexes[7] == 42 && result.color_count == 0x5A5A5A5A, "%s: wrote", cases[i].name);
  }

  /* The same arguments without the fault; a larger result keeps its tail. */
  memset(&larger, 0, sizeof larger);
  larger.known.size = sizeof larger;
  larger.later = 1.5;
  CHECK(vantrel_quantize(&good, 236, indexes, 4, &larger.known) == VANTREL_OK, "the good call failed");
  CHECK(larger.known.size == sizeof larger && larger.later == 1.5, "the larger result's size or tail was written");
  /* The eight pixels hold (10, 20, 30) and (90, 90, 90) twice each and four other colors once, so
     8 - 2 = 6. */
  CHECK(larger.known.color_count == 6, "%d colors, not 6", larger.known.color_count);
  /* The first pixel given is (10, 20, 30), yet entry 0 is (1, 2, 3) from the second row: the
     palette is not in order of appearance. */
  CHECK(larger.known.palette[0][0] == 1 && larger.known.palette[0][1] == 2 && larger.known.palette[0][2] == 3,
        "entry 0 is not (1, 2, 3)");
  /* Six colors fit under the limit of 236, so none is merged and the errors can be compared with
     zero exactly. */
  CHECK(larger.known.max_error == 0.0 && larger.known.average_error == 0.0, "errors of an exact palette");
  /* With an index stride of 4, element 7 is the last pixel of the second row, gray like element 3;
     elements 0 and 2 share (10, 20, 30). */
  CHECK(indexes[0] == indexes[2] && indexes[3] == indexes[7] && indexes[0] != indexes[1], "indexes");

  {
    /* A width of zero makes NULL pixels and NULL indexes acceptable, where the row "no pixels"
       above, with a width of 4, is refused. */
    const vantrel_image empty = {NULL, 0, 5, 0, VANTREL_RGB};
    /* The other fields still hold 0x5A from the loop, so the zeros checked next must have been
       written by the call. */
    result.size = sizeof result;
    CHECK(vantrel_quantize(&empty, 236, NULL, 0, &result) == VANTREL_OK && result.color_count == 0 &&
              result.max_error == 0.0 && result.average_error == 0.0,
          "an empty image");
  }

  CHECK(strcmp(vantrel_status_message(VANTREL_OK), "success") == 0, "text of VANTREL_OK");
  CHECK(strcmp(vantrel_status_message(VANTREL_BAD_ARGUMENT), "bad argument") == 0, "text of VANTREL_BAD_ARGUMENT");
  CHECK(strcmp(vantrel_status_message(VANTREL_OUT_OF_MEMORY), "out of memory") == 0, "text of VANTREL_OUT_OF_MEMORY");
  CHECK(strcmp(vantrel_status_message(VANTREL_CONVERSION_FAILED), "conversion failed") == 0,
        "text of VANTREL_CONVERSION_FAILED");
  CHECK(strcmp(vantrel_status_message(-7), "unknown status") == 0, "text of -7");
  CHECK(strcmp(vantrel_version(), VANTREL_VERSION_STRING) == 0, "version %s", vantrel_version());
  /* The count itself would not do as an exit status: POSIX keeps its low eight bits, and 256
     failures would read as success. */
  return failures == 0 ? 0 : 1;
}
