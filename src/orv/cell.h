// A small locked holder for a value that several threads read and write whole.
#pragma once

#include <memory>
#include <mutex>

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

 private:
  mutable std::mutex mutex_;  // makes each read and write of the whole value atomic
  T value_{};
};

template <class T>
using CellPtr = std::shared_ptr<Cell<T>>;

template <class T>
CellPtr<T> make_cell(T value = T{}) {
  return std::make_shared<Cell<T>>(std::move(value));
}

}  // namespace velmora::orv
