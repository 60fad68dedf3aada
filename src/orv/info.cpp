#include "orv/info.h"

#include <limits>
#include <utility>

#include "orv/page_access.h"
#include "orv/types.h"
#include "orv/numbers.h"
#include "orv/patterns.h"

namespace velmora::orv {

namespace {

std::int64_t pane_variable(const std::string& page, const char* pattern) {
  return read_int_commas(getMatchStr(pattern, page));
}

std::string pane_name(const std::string& page) {
  auto plain = getMatches(R"(<a [^>]*href="charsheet.php">([^<]+)</a>)", page);
  if (plain.size() == 1 && plain[0].size() == 1) return plain[0][0];
  return getMatchStr(R"(<a [^>]*href="charsheet.php"><b>([^<]+)</b></a>)", page);
}

std::int64_t sheet_ascension(const std::string& page) {
  auto rows = getMatches(">Ascensions:</a></td><td><b>([0-9,]+)</b></td></tr>", page);
  if (rows.size() > 1) throw UserError("get_charsheet_info: more than one Ascensions row");
  std::int64_t count = rows.empty() ? 0 : read_int_commas(rows[0].at(0));
  if (count == std::numeric_limits<std::int64_t>::max())
    throw UserError("get_charsheet_info: Ascensions count out of range");
  return count + 1;
}

DayCounts sheet_days(const std::string& page) {
  auto total = getMatches(R"(<tr><td align=right>Days Played \(total\):</td><td><b>([0-9,]+)</b></td></tr>)", page);
  auto run = getMatches(R"(<tr><td align=right>Days Played \(this run\):</td><td><b>([0-9,]+)</b></td></tr>)", page);
  auto single = getMatches("<tr><td align=right>Days Played:</td><td><b>([0-9,]+)</b></td></tr>", page);
  if (total.size() == 1 && run.size() == 1 && single.empty())
    return {read_int_commas(total[0].at(0)), read_int_commas(run[0].at(0))};
  if (total.empty() && run.empty() && single.size() == 1) {
    std::int64_t days = read_int_commas(single[0].at(0));
    return {days, days};
  }
  throw UserError("get_charsheet_info: unexpected Days Played rows (total " + std::to_string(total.size()) +
                  ", this run " + std::to_string(run.size()) + ", single " + std::to_string(single.size()) + ")");
}

std::optional<std::string> sheet_row(const std::string& page, const char* pattern) {
  auto rows = getMatches(pattern, page);
  if (rows.size() != 1 || rows[0].size() != 1) return std::nullopt;
  return rows[0][0];
}

}  // namespace

struct ChrpInf::Fields {
  explicit Fields(std::string text)
      : page(std::move(text)),
        charName([this] { return pane_name(page); }),
        turnsplayed([this] { return pane_variable(page, "var turnsplayed = ([0-9,]+);"); }),
        turnsthisrun([this] { return pane_variable(page, "var turnsthisrun = ([0-9,]+);"); }),
        rollover([this] { return pane_variable(page, "var rollover = ([0-9,]+);"); }) {}
  std::string page;
  Lazy<std::string> charName;
  Lazy<std::int64_t> turnsplayed;
  Lazy<std::int64_t> turnsthisrun;
  Lazy<std::int64_t> rollover;
};

ChrpInf::ChrpInf(std::string page) : fields_(std::make_shared<Fields>(std::move(page))) {}
const std::string& ChrpInf::charName() const { return fields_->charName.get(); }
std::int64_t ChrpInf::turnsplayed() const { return fields_->turnsplayed.get(); }
std::int64_t ChrpInf::turnsthisrun() const { return fields_->turnsthisrun.get(); }
std::int64_t ChrpInf::rollover() const { return fields_->rollover.get(); }

struct ChrsInf::Fields {
  explicit Fields(std::string text)
      : page(std::move(text)),
        ascensionNumber([this] { return sheet_ascension(page); }),
        days([this] { return sheet_days(page); }),
        moonSign([this] { return sheet_row(page, "<tr><td align=right>Sign:</td><td><b>([^<]+)</b></td></tr>"); }),
        path([this] { return sheet_row(page, "<tr><td align=right>Path:</td><td><b>([^<]+)</b></td></tr>"); }) {}
  std::string page;
  Lazy<std::int64_t> ascensionNumber;
  Lazy<DayCounts> days;  // both day fields come from one look at the rows
  Lazy<std::optional<std::string>> moonSign;
  Lazy<std::optional<std::string>> path;
};

ChrsInf::ChrsInf(std::string page) : fields_(std::make_shared<Fields>(std::move(page))) {}
std::int64_t ChrsInf::ascensionNumber() const { return fields_->ascensionNumber.get(); }
std::int64_t ChrsInf::dayTotal() const { return fields_->days.get().total; }
std::int64_t ChrsInf::dayThisRun() const { return fields_->days.get().thisRun; }
const std::optional<std::string>& ChrsInf::moonSign() const { return fields_->moonSign.get(); }
const std::optional<std::string>& ChrsInf::path() const { return fields_->path.get(); }

ChrpInf get_charpane_info(const RefType& ref) { return ChrpInf(rawgetpage("/charpane.php", ref)); }

ChrsInf get_charsheet_info(const RefType& ref) { return ChrsInf(rawgetpage("/charsheet.php", ref)); }

}  // namespace velmora::orv
