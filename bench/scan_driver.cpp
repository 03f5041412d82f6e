// Runs one folder scan the way scan_folder does and writes its JSON reply to standard output.
#include <cstdio>
#include <exception>

#include "commands/scan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    auto result = vantrel::scan_folder_json(argv[1]);
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    const std::string& json = result.value();
    std::fwrite(json.data(), 1, json.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
