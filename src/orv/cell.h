// A small locked holder for a value that several threads share. Reads and
// updates are done in place under the lock, so a read-modify-write is one step
// and nothing is copied that the caller does not ask for.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace velmora::orv {

template <class T>
class Cell {
 public:
  Cell() = default;
  explicit Cell(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = std::move(value);
  }

  // Calls f with the value under the lock and gives f's result. f must not reach
  // this cell again.
  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F&, const T&> {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(static_cast<const T&>(value_));
  }
  template <class F>
  auto update(F&& f) -> std::invoke_result_t<F&, T&> {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;  // makes each read and update of the value atomic
  T value_{};
};

template <class T>
using CellPtr = std::shared_ptr<Cell<T>>;

template <class T>
CellPtr<T> make_cell(T value = T{}) {
  return std::make_shared<Cell<T>>(std::move(value));
}

}  // namespace velmora::orv
