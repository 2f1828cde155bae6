/*
 * Formats the stored time with the short-date and long-time patterns currently set; the
 * date-and-time text joins both with one space.
 */
#include "platform/fake_datetime.h"

namespace kvx {

std::string TFakeDateTime::DateTimeText() { return FormatDateTime(FShortDate, FNow) + " " + TimeText(); }

std::string TFakeDateTime::TimeText() { return FormatDateTime(FLongTime, FNow); }

}  // namespace kvx
