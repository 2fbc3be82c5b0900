// Failures as values: an Error carries one message text, a Result<T> holds
// either a value or an Error. Nothing in the program throws across module
// borders; each layer turns its failures into these.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct Error {
  std::string message;
};

// Result<void> is the "error or nothing" of an operation without a value.
// Both are [[nodiscard]]: a failure is looked at or dropped in writing,
// with (void).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error)) {}

  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  bool failed_ = false;
  Error error_;
};

using Status = Result<void>;

inline Error fail(std::string message) { return Error{std::move(message)}; }
