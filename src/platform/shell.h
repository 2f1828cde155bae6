// Starting a program or opening a document (a web address too) through the system's shell.
#pragma once
#include <string>

namespace kvx {

class TShell {
 public:
  virtual ~TShell() = default;
  // The shell's "open" of file with the given argument text, in a normal window, started
  // in directory (empty: ours). The file and the arguments stay separate, so nothing in
  // the arguments can change which program runs. True when the shell reports success.
  virtual bool Open(const std::string& file, const std::string& arguments, const std::string& directory = {}) = 0;
};

}  // namespace kvx
