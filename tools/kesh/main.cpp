// kesh: builds, inspects and unpacks installer files; the work is in the
// keshtool library so that the tests run the same code.

#include <iostream>
#include <string>
#include <vector>

#include "tools/kesh/Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunKesh(args, std::cout, std::cerr);
}
