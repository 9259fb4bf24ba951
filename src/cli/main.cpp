// quorvelctl: the command-line companion.
#include <iostream>

#include "cli/Ctl.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  quorvel::platform::PrepareStandardStreams();
  // The streams are passed in, so RunCtl names no global stream; its result becomes the exit code.
  return quorvel::cli::RunCtl(quorvel::platform::Utf8Arguments(argc, argv), std::cin, std::cout,
                              std::cerr);
}
