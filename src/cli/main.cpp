// quorvelctl: the command-line companion.
#include <iostream>

#include "cli/Ctl.h"

int main(int argc, char** argv) {
  return quorvel::cli::RunCtl(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                              std::cerr);
}
