// SPDX-License-Identifier: MIT
// Tests that need what a user may lack (the corpus folder, Pillow) skip
// without it, with a message that says what is missing and how to get it. A
// build configured with VANTREL_REQUIRE_ALL_TESTS fails them instead, so
// that CI cannot pass with one of them quietly skipped.
#ifndef VANTREL_TESTS_SUPPORT_EXTRAS_H_
#define VANTREL_TESTS_SUPPORT_EXTRAS_H_

#include <gtest/gtest.h>

#include <string>

// Used as a statement, with the message streamed after it.
#if VANTREL_REQUIRE_ALL_TESTS
#define VANTREL_MISSING_EXTRA() GTEST_FAIL() << "VANTREL_REQUIRE_ALL_TESTS is set, and a test's extra is missing: "
#else
#define VANTREL_MISSING_EXTRA() GTEST_SKIP()
#endif

// A folder of the corpus, such as "photos".
inline std::string CorpusFolder(const std::string& name) { return std::string(VANTREL_CORPUS_DIR) + "/" + name; }

inline std::string MissingCorpus(const std::string& folder) {
  return "no corpus folder " + folder + ": configure with -DVANTREL_CORPUS_DIR=<the folder of photos/ and bmpsuite/>";
}

// Exit status of the Python scripts when Pillow is missing (ctest's skip code).
constexpr int kScriptSkipped = 77;

#endif  // VANTREL_TESTS_SUPPORT_EXTRAS_H_
