// DirectPlay result codes as the texts of the replayer's error messages.
#pragma once
#include <stdexcept>
#include <string>

#include "platform/dplay.h"

namespace kvx {

// The text for a DirectPlay result; "Unrecognized Error" for a code it does not know.
std::string DirectPlayResultText(dp::HRESULT code);

// True when all 16 bytes of the two identifiers are equal.
bool SameGuid(const dp::GUID& a, const dp::GUID& b);

// A failed DirectPlay call, with the message "DPLAY : " followed by the result text.
class EDirectPlayError : public std::runtime_error {
 public:
  explicit EDirectPlayError(dp::HRESULT code);
  dp::HRESULT Code() const { return FCode; }

 private:
  dp::HRESULT FCode;
};

// Nothing for DP_OK; otherwise throws EDirectPlayError.
void CheckResult(dp::HRESULT result);

}  // namespace kvx
