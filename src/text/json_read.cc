/*
 * Parses JSON text into a document whose storage comes from a resource with a byte cap. read()
 * mends the text, lets the parser work on that resource and moves the result into the object; a
 * refused allocation, a syntax error or a non-object root becomes a failed Result.
 */
#include "text/json_read.h"

#include <new>
#include <string>

#include "text/json_surrogates.h"

namespace json {

namespace bj = boost::json;

// At most `cap` bytes, handed out of growing blocks; nothing is given back
// before the whole resource goes.
class BoundedObject::Memory : public bj::memory_resource {
 public:
  explicit Memory(size_t cap) : cap_(cap) {}

 private:
  // used_ never exceeds cap_, so the subtraction cannot wrap. With a cap of 65536 and 65000 used,
  // a request for 600 throws, as 536 are left. Since freeing credits nothing back, used_ is the
  // sum of all requests.
  void* do_allocate(size_t n, size_t align) override {
    if (n > cap_ - used_) throw std::bad_alloc();
    used_ += n;
    return upstream_.allocate(n, align);
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const bj::memory_resource& other) const noexcept override {
    return this == &other;
  }

  bj::monotonic_resource upstream_;
  const size_t cap_;
  size_t used_ = 0;
};

// The storage_ptr does not own the resource; memory_ is declared before doc_ and so is destroyed
// after it.
BoundedObject::BoundedObject(size_t maxMemory)
    : memory_(std::make_unique<Memory>(maxMemory)), doc_(bj::storage_ptr(memory_.get())) {}

BoundedObject::~BoundedObject() = default;

Result<std::unique_ptr<BoundedObject>> BoundedObject::read(std::string_view text, size_t maxMemory,
                                                           size_t maxDepth) {
  std::unique_ptr<BoundedObject> read(new BoundedObject(maxMemory));
  const bj::storage_ptr sp(read->memory_.get());
  std::string mended;
  const std::string_view whole = mendLoneSurrogates(text, mended);
  boost::system::error_code ec;
  try {
    bj::parse_options options;
    options.max_depth = maxDepth;
    bj::parser parser(sp, options);
    // The constructor's `sp` serves the parser's working storage only; without this call the
    // document would be built in default memory, outside the cap.
    parser.reset(sp);
    parser.write(whole.data(), whole.size(), ec);
    if (!ec) read->doc_ = parser.release();  // the same memory: moved, not copied
  } catch (const std::bad_alloc&) {
    return fail("zu viele Werte");
  }
  if (ec) return fail("ungültiges JSON: " + ec.message());
  if (!read->doc_.is_object()) return fail("kein JSON-Objekt");
  return read;
}

const bj::value* member(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

}  // namespace json
