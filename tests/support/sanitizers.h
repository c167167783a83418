// SPDX-License-Identifier: MIT
// VANTREL_UNDER_ASAN is defined when this file is compiled with
// AddressSanitizer, for tests that cannot run or measure under it.
#ifndef VANTREL_TESTS_SUPPORT_SANITIZERS_H_
#define VANTREL_TESTS_SUPPORT_SANITIZERS_H_

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_UNDER_ASAN 1
#endif

#endif  // VANTREL_TESTS_SUPPORT_SANITIZERS_H_
