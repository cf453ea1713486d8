// ipc-probe: drives the command layer from JSON lines on standard input.
// Folders come from HOME and the XDG variables, so it runs in any home.
#include <iostream>

#include "probe.h"

int main() {
  std::ios::sync_with_stdio(false);
  ipc_probe::Probe probe(std::cout);
  return probe.run(std::cin);
}
