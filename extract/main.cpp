#include <iostream>
#include <string>
#include <vector>

#include "extract/splayr_run.h"

int main(int argc, char** argv) {
  return splayr_run(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
