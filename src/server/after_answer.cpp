/*
 * Keeps callables in a locked list until run() sets ran_ and takes the list whole; from then on
 * add() calls its work itself, since nothing would read the list again.
 */
#include "server/after_answer.h"

#include <utility>

namespace velmora::server {

void AfterAnswer::add(std::function<void()> work, const void* key) {
  std::function<void()> replaced;  // freed outside the lock
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!ran_) {
      if (key != nullptr)
        for (Item& item : items_)
          if (item.key == key) {
            replaced = std::exchange(item.work, std::move(work));
            return;
          }
      items_.push_back({std::move(work), key});
      return;
    }
  }
  work();
}

void AfterAnswer::leave(const std::shared_ptr<AfterAnswer>& after, std::function<void()> work, const void* key) {
  if (after) after->add(std::move(work), key);
  else work();
}

void AfterAnswer::run() {
  std::vector<Item> items;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ran_ = true;
    items.swap(items_);
  }
  // The lock is released by now, so work that itself calls add() does not deadlock: the added work
  // runs nested, at once.
  for (Item& item : items) item.work();
}

}  // namespace velmora::server
