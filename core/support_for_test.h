// Tests only: the helpers every test binary shares. eventually() waits for
// what another thread does, without making a test depend on how fast it
// happens; readFile() reads what the code under test wrote.
#ifndef ZEQ_CORE_SUPPORT_FOR_TEST_H_
#define ZEQ_CORE_SUPPORT_FOR_TEST_H_

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zeq {

// Polls |condition| every 10 ms until it holds or |limitMs| have passed; the
// limit is generous because it only matters when a test is about to fail.
template <typename F>
bool eventually(F condition, int limitMs = 20000) {
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The whole content of |path|, byte for byte; |whenMissing| when the file
// cannot be opened.
inline std::string readFile(const std::string& path, const char* whenMissing = "") {
  std::ifstream in(path, std::ios::binary);
  if (!in) return whenMissing;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace zeq

#endif  // ZEQ_CORE_SUPPORT_FOR_TEST_H_
