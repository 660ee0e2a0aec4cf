// The fake service as a process, for process-level tests and the demo.
// Usage: fake_fodrik [--port N] [--settings JSON]
// Prints the chosen port on stdout as one line, then serves until killed or
// until stdin closes.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_service/fake_service.h"

int main(int argc, char** argv) {
  int port = 0;
  nlohmann::json settings = nlohmann::json::object();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (a == "--settings" && i + 1 < argc) {
      settings = nlohmann::json::parse(argv[++i], nullptr, false);
      if (settings.is_discarded()) {
        std::cerr << "fake_fodrik: --settings is not JSON\n";
        return 2;
      }
    } else {
      std::cerr << "usage: fake_fodrik [--port N] [--settings JSON]\n";
      return 2;
    }
  }
  fodrik::fake::FakeService service;
  service.configure(settings);
  int bound = service.start(port);
  if (bound < 0) {
    std::cerr << "fake_fodrik: cannot bind 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << bound << std::endl;
  // Serve until our parent closes stdin (or kills us).
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  service.stop();
  return 0;
}
