// A shell for tests that records what it was asked to open.
#pragma once
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kvx {

class TFakeShell : public TShell {
 public:
  struct TRequest {
    std::string File;
    std::string Arguments;
    std::string Directory;
  };
  bool Open(const std::string& file, const std::string& arguments, const std::string& directory = {}) override {
    FRequests.push_back({file, arguments, directory});
    return FResult;
  }
  void SetResult(bool result) { FResult = result; }
  const std::vector<TRequest>& Requests() const { return FRequests; }

 private:
  std::vector<TRequest> FRequests;
  bool FResult = true;
};

}  // namespace kvx
