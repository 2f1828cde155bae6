// Texts from a demo made safe for the report page: code page 1252 to UTF-8 with control bytes
// shown as \xHH, escaped for HTML, and JSON escaped for an inline script element.
#pragma once
#include <string>

namespace kvx::report {

// Code page 1252 to UTF-8; bytes below 0x20, 0x7F and the five bytes the code page leaves
// undefined become the four characters \xHH, so no byte of a demo reaches the page raw.
std::string ShownText(const std::string& cp1252);

// <, >, &, " and ' as character references (for element text and attribute values).
std::string HtmlEscape(const std::string& utf8);

// ShownText, then HtmlEscape.
std::string HtmlText(const std::string& cp1252);

// JSON text made safe inside <script>: every <, > and & (only ever inside JSON strings)
// written as \u003c, \u003e and \u0026, and U+2028/U+2029 as escapes.
std::string ScriptSafeJson(const std::string& json);

}  // namespace kvx::report
