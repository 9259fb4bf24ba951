// quorvelctl-man TEMPLATE OUT: the manual page with its command sections written from the rows,
// run at build time so the page cannot fall behind the commands.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/Command.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvelctl-man TEMPLATE OUT\n";
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) {
    std::cerr << "quorvelctl-man: cannot read " << argv[1] << "\n";
    return 66;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << quorvel::cli::ManPage(page);
  out.close();
  if (!out) {
    std::cerr << "quorvelctl-man: cannot write " << argv[2] << "\n";
    return 74;
  }
  return 0;
}
