#pragma once
// The checkout's and the build's folders. Every test object takes them from
// here rather than from compiler definitions, so that only test_paths.cpp
// holds the absolute paths and the compiler cache can serve every other test
// object to a checkout in another folder. Programs that are given the paths
// as definitions of their own keep those.
#ifndef PLOVARIX_SOURCE_DIR
namespace test_support {
const char* source_dir();
const char* binary_dir();
}  // namespace test_support
#define PLOVARIX_SOURCE_DIR (::test_support::source_dir())
#define PLOVARIX_BINARY_DIR (::test_support::binary_dir())
#endif
