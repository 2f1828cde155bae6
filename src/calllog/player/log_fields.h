// Reading a call log's fields forgivingly: a missing, null or mistyped field gives the fallback,
// so a damaged or hand-edited log plays as far as it can.
#pragma once
#include <nlohmann/json.hpp>

namespace kvx::sim {

template <class T>
T Get(const nlohmann::json& j, const char* key, T otherwise) {
  if (!j.is_object()) return otherwise;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return otherwise;
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return otherwise;
  }
}

// The member `key`, or an empty object.
inline const nlohmann::json& Sub(const nlohmann::json& j, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!j.is_object()) return empty;
  auto it = j.find(key);
  return it == j.end() ? empty : *it;
}

}  // namespace kvx::sim
