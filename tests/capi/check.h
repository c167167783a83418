/* SPDX-License-Identifier: MIT */
/* The C tests' one check: a failed condition is named on standard error and
   counted; main returns failures == 0 ? 0 : 1. */
#ifndef VANTREL_TESTS_CAPI_CHECK_H_
#define VANTREL_TESTS_CAPI_CHECK_H_

#include <stdio.h>

static int failures = 0;

#define CHECK(condition, ...)                  \
  do {                                         \
    if (!(condition)) {                        \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fprintf(stderr, "\n");                   \
      ++failures;                              \
    }                                          \
  } while (0)

#endif /* VANTREL_TESTS_CAPI_CHECK_H_ */
