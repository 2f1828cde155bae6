// Escaping of the demo's foreign texts for the report page.
#include "report/html_text.h"

#include "wire/cp1252.h"

#include <cstdint>

namespace kvx::report {

namespace {

// These bytes are written as \x escapes: every byte below 0x20, 0x7F, and the five high bytes
// listed, which therefore never reach Cp1252CodePoint.
bool ControlByte(unsigned char b) {
  return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

}  // namespace

std::string ShownText(const std::string& cp1252) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 4);
  for (char c : cp1252) {
    const auto b = static_cast<unsigned char>(c);
    if (ControlByte(b)) {
      out += "\\x";
      // Two hex digits, high nibble first: 0x1B becomes "\x1B" and a tab becomes "\x09".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else if (b < 0x80) {
      out.push_back(c);
    } else {
      // Every other byte from 0x80 up is mapped to its code point and written as UTF-8, so the
      // result is UTF-8 whatever the input held.
      wire::AppendUtf8(out, wire::Cp1252CodePoint(b));
    }
  }
  return out;
}

std::string HtmlEscape(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Works byte by byte: the bytes of a UTF-8 sequence are all 0x80 or above and match no case, so
  // they pass unchanged.
  for (char c : utf8) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string HtmlText(const std::string& cp1252) { return HtmlEscape(ShownText(cp1252)); }

std::string ScriptSafeJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Together with the loop's ++i, this steps over all three bytes of the sequence.
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

}  // namespace kvx::report
