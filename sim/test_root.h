// A scratch appliance root for the simulated board's tests: a fresh
// directory under the temporary folder, removed with the object.
#ifndef ZEQ_SIM_TEST_ROOT_H_
#define ZEQ_SIM_TEST_ROOT_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zeq::sim {

class TestRoot {
 public:
  TestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeq-sim-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TestRoot() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& path() const { return path_; }

  // Writes |text| to |relative| below the root, creating its folders.
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
  }

  // The whole file, "" when it is missing.
  std::string read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // sim/gpio.state as key -> value.
  std::map<std::string, std::string> state() const {
    std::map<std::string, std::string> values;
    std::istringstream in(read("sim/gpio.state"));
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

 private:
  std::string path_;
};

}  // namespace zeq::sim

#endif  // ZEQ_SIM_TEST_ROOT_H_
