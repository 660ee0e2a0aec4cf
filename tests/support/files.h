#pragma once
// Whole-file reads for tests.
#include <fstream>
#include <iterator>
#include <string>

namespace fodrik::testing {

// The file's bytes; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fodrik::testing
