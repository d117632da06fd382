// Stands in for a new version of the program in the updater's tests: writes
// the arguments it was started with, one a line, to "probe_args.txt" beside
// itself, and ends.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string self = argc > 0 ? argv[0] : "";
  const std::size_t slash = self.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  std::ofstream out(dir + "/probe_args.txt.tmp", std::ios::binary);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out.close();
  // Whole or not at all: the test waits for the file to appear.
  std::rename((dir + "/probe_args.txt.tmp").c_str(), (dir + "/probe_args.txt").c_str());
  return 0;
}
