#include "text/json_surrogates.h"

#include <cstdint>

#include "base/hex.h"

namespace json {

namespace {

// What the six bytes at json[i] are: the escape of a high (1) or low (2)
// surrogate, or neither (0).
int surrogateEscape(std::string_view json, size_t i) {
  if (i > json.size() || json.size() - i < 6 || json[i] != '\\' || json[i + 1] != 'u') return 0;
  uint32_t unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(json[k]);
    if (digit < 0) return 0;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) return 1;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 2;
  return 0;
}

}  // namespace

std::string_view mendLoneSurrogates(std::string_view json, std::string& storage) {
  bool copied = false;
  for (size_t i = 0; i + 1 < json.size();) {
    if (json[i] != '\\') {
      ++i;
      continue;
    }
    const int kind = surrogateEscape(json, i);
    if (kind == 0) {
      i += 2;  // any other escape, including "\\"
      continue;
    }
    if (kind == 1 && surrogateEscape(json, i + 6) == 2) {
      i += 12;  // a pair
      continue;
    }
    if (!copied) storage.assign(json);
    copied = true;
    storage.replace(i, 6, "\\ufffd");  // same length: positions stay valid
    i += 6;
  }
  return copied ? std::string_view(storage) : json;
}

}  // namespace json
