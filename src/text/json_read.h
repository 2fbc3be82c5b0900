// Reading a JSON object that the program wrote into a file of its own, and
// that anyone may have changed since: within a memory and a depth that the
// caller sets, so that no file can make the reader take more.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace json {

// A JSON object and the memory it lives in, which goes with it.
class BoundedObject {
 public:
  // Reads `text` as one JSON object. Escaped surrogates without a partner
  // are read as U+FFFD (mendLoneSurrogates); invalid UTF-8 is refused. The
  // document and the parser's stack together get at most `maxMemory` bytes,
  // and the document at most `maxDepth` levels. The error says, in German,
  // what is wrong: "zu viele Werte", "ungültiges JSON: …" or
  // "kein JSON-Objekt".
  static Result<std::unique_ptr<BoundedObject>> read(std::string_view text, size_t maxMemory,
                                                     size_t maxDepth);

  const boost::json::object& object() const { return doc_.get_object(); }

  BoundedObject(const BoundedObject&) = delete;
  BoundedObject& operator=(const BoundedObject&) = delete;
  ~BoundedObject();

 private:
  class Memory;
  explicit BoundedObject(size_t maxMemory);

  std::unique_ptr<Memory> memory_;
  boost::json::value doc_;
};

// The member `key` of `o`, or null.
const boost::json::value* member(const boost::json::object& o, std::string_view key);

}  // namespace json
