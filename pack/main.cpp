#include <iostream>
#include <string>
#include <vector>

#include "pack/gathr_run.h"

int main(int argc, char** argv) {
  return gathr_run(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
