// Character information from the game's character pane and character sheet.
// Each field is worked out from the page text on its first read; a field that
// cannot be read fails only for its reader and leaves the others readable.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orv/records.h"

namespace velmora::orv {

// A value worked out on first use; the value or the failure then stays.
template <class T>
class Lazy {
 public:
  explicit Lazy(std::function<T()> compute) : compute_(std::move(compute)) {}
  const T& get() {
    if (!done_) {
      done_ = true;
      try {
        value_ = compute_();
      } catch (...) {
        error_ = std::current_exception();
      }
      compute_ = nullptr;
    }
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  std::function<T()> compute_;
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
};

class ChrpInf {
 public:
  explicit ChrpInf(std::string page);
  // "?" when the name link is not on the pane exactly once; never fails.
  const std::string& charName() const;
  std::int64_t turnsplayed() const;
  std::int64_t turnsthisrun() const;
  std::int64_t rollover() const;

 private:
  struct Fields;
  std::shared_ptr<Fields> fields_;  // shared by copies: the outcomes depend only on the page
};

struct DayCounts {
  std::int64_t total;
  std::int64_t thisRun;
};

class ChrsInf {
 public:
  explicit ChrsInf(std::string page);
  std::int64_t ascensionNumber() const;  // the count of finished runs plus one
  std::int64_t dayTotal() const;
  std::int64_t dayThisRun() const;
  // Absent unless the row is on the sheet exactly once; never fail.
  const std::optional<std::string>& moonSign() const;
  const std::optional<std::string>& path() const;

 private:
  struct Fields;
  std::shared_ptr<Fields> fields_;
};

// Fetch "/charpane.php" or "/charsheet.php" with a checked raw GET through the
// record; the fetch's failures reach the caller here, before any record exists.
ChrpInf get_charpane_info(const RefType& ref);
ChrsInf get_charsheet_info(const RefType& ref);

}  // namespace velmora::orv
