// Failures that portable code hands back instead of ending the process: what went wrong
// and the check that found it, so that the Windows layer can report the real place.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace payload {
// The place of a check in the source: file, line and column. Made only at compile time, it
// keeps neither the function's name nor a record of its own in the writable data, as a
// std::source_location kept at run time does at every check.
class CodePlace {
 public:
  consteval CodePlace(std::source_location where = std::source_location::current())
      : file_(where.file_name()), line_(where.line()), column_(where.column()) {}

  constexpr const char* file_name() const { return file_; }
  constexpr std::uint_least32_t line() const { return line_; }
  constexpr std::uint_least32_t column() const { return column_; }

 private:
  const char* file_;
  std::uint_least32_t line_;
  std::uint_least32_t column_;
};

struct Failure {
  std::string message;
  CodePlace where;
};

inline Failure failure(std::string message, CodePlace where = std::source_location::current()) {
  return Failure{std::move(message), where};
}

// A value, or the failure that stopped it from being made. `Error` may be a failure with
// more to say (a command's status, say), made from a plain Failure where one is handed on.
template <typename T, typename Error = Failure>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error failed) : outcome_(std::in_place_index<1>, std::move(failed)) {}
  Expected(Failure failed) requires(!std::is_same_v<Error, Failure>)
      : outcome_(std::in_place_index<1>, Error{std::move(failed)}) {}

  explicit operator bool() const { return outcome_.index() == 0; }
  T& operator*() { return std::get<0>(outcome_); }
  const T& operator*() const { return std::get<0>(outcome_); }
  T* operator->() { return &std::get<0>(outcome_); }
  const T* operator->() const { return &std::get<0>(outcome_); }
  const Error& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, Error> outcome_;
};

// Success, or the failure that stopped the work.
template <typename Error>
class [[nodiscard]] Expected<void, Error> {
 public:
  Expected() = default;
  Expected(Error failed) : failed_(std::move(failed)) {}
  Expected(Failure failed) requires(!std::is_same_v<Error, Failure>) : failed_(Error{std::move(failed)}) {}

  explicit operator bool() const { return !failed_; }
  const Error& error() const { return *failed_; }

 private:
  std::optional<Error> failed_;
};

}  // namespace payload
