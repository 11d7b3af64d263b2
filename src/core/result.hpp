#pragma once
// Expected failures are values: a result holds either a value or an error text naming what
// failed. Only construction throws; run() turns an escaped exception into the start-up error.
#include <string>
#include <utility>
#include <variant>

namespace tavrell {

struct error {
  std::string message;
};

inline error fail(std::string message) {
  return error{std::move(message)};
}

template <class T> class [[nodiscard]] result {
public:
  result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  result(error e) : m_state(std::in_place_index<1>, std::move(e)) {}

  [[nodiscard]] bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  [[nodiscard]] const std::string& error_text() const { return std::get<1>(m_state).message; }
  [[nodiscard]] tavrell::error error_value() const { return std::get<1>(m_state); }

private:
  std::variant<T, error> m_state;
};

template <> class [[nodiscard]] result<void> {
public:
  result() = default;
  result(error e) : m_error(std::move(e.message)), m_failed(true) {}

  [[nodiscard]] bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error_text() const { return m_error; }
  [[nodiscard]] tavrell::error error_value() const { return error{m_error}; }

private:
  std::string m_error;
  bool m_failed = false;
};

} // namespace tavrell
