/*
 * Checks what is read out of two game pages by giving ChrpInf and ChrsInf small pieces of HTML.
 * Each field stands on its own: a bad one falls back, comes back empty or throws when it is asked
 * for, while the others of the same record stay usable. The small builders produce table rows,
 * which the tests combine, repeat or leave out.
 */
#include "orv/info.h"

#include <gtest/gtest.h>

namespace velmora::orv {
namespace {

// Holds a counter with a thousands comma, which must be read as 12345.
const char* const kPane =
    "<html><script>var turnsplayed = 12,345;\nvar turnsthisrun = 345;\nvar rollover = 1700000000;</script>"
    "<a class=nounder target=mainpane href=\"charsheet.php\"><b>Sir Hero</b></a></html>";

TEST(CharpaneInfo, ReadsTheNameAndTheCounters) {
  ChrpInf pane{kPane};
  EXPECT_EQ(pane.charName(), "Sir Hero");
  EXPECT_EQ(pane.turnsplayed(), 12345);
  EXPECT_EQ(pane.turnsthisrun(), 345);
  EXPECT_EQ(pane.rollover(), 1700000000);
}

TEST(CharpaneInfo, NameFromTheLinkWithOrWithoutBold) {
  struct Case {
    const char* what;
    std::string page;
    std::string name;
  };
  const std::string bold = "<a target=mainpane href=\"charsheet.php\"><b>Bold</b></a>";
  const std::string plain = "<a target=mainpane href=\"charsheet.php\">Plain</a>";
  // A single plain link wins over a bold one. With no plain link or with two, a single bold link
  // is used, and otherwise the name is "?". Entities and trailing blanks are not cleaned up.
  const Case cases[] = {
      {"bold only", bold, "Bold"},
      {"plain only", plain, "Plain"},
      {"one plain beats bold", bold + plain, "Plain"},
      {"two plain, one bold", plain + "<a x href=\"charsheet.php\">Other</a>" + bold, "Bold"},
      {"two plain, no bold", plain + plain, "?"},
      {"no link", "<a href=\"main.php\">Main</a>", "?"},
      {"entities kept", "<a href=x href=\"charsheet.php\"><b>A&amp;B </b></a>", "A&amp;B "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChrpInf(c.page).charName(), c.name);
  }
}

TEST(CharpaneInfo, AMissingCounterFailsOnlyItsOwnField) {
  // Here turnsthisrun fails because it appears twice, and rollover because a comma alone holds no
  // digits. Building the record must not throw.
  ChrpInf pane{"var turnsplayed = 7; var turnsthisrun = 1; var turnsthisrun = 2; var rollover = ,;"
               "<a href=x href=\"charsheet.php\">Name</a>"};
  EXPECT_EQ(pane.charName(), "Name");
  EXPECT_EQ(pane.turnsplayed(), 7);
  EXPECT_ANY_THROW(pane.turnsthisrun());
  EXPECT_ANY_THROW(pane.rollover());
  EXPECT_ANY_THROW(pane.rollover()) << "the failure stays with the record";
  // A record with failed fields can still be copied, and its good fields keep working.
  ChrpInf copy = pane;
  EXPECT_EQ(copy.turnsplayed(), 7);
}

std::string row(const std::string& label, const std::string& value) {
  return "<tr><td align=right>" + label + "</td><td><b>" + value + "</b></td></tr>";
}
// Separate from row because this label sits inside a link.
std::string ascensions(const std::string& count) {
  return "<tr><td align=right><a href=ascensionhistory.php>Ascensions:</a></td><td><b>" + count + "</b></td></tr>";
}

TEST(CharsheetInfo, AscensionNumberIsTheCountPlusOne) {
  // No row counts as zero ascensions, giving 1. A doubled row is ambiguous and throws instead.
  EXPECT_EQ(ChrsInf("").ascensionNumber(), 1);
  EXPECT_EQ(ChrsInf(ascensions("3")).ascensionNumber(), 4);
  EXPECT_EQ(ChrsInf(ascensions("1,203")).ascensionNumber(), 1204);
  EXPECT_ANY_THROW(ChrsInf(ascensions("3") + ascensions("3")).ascensionNumber());
}

TEST(CharsheetInfo, DayRowsGiveBothDayFieldsOrFailBoth) {
  struct Case {
    const char* what;
    std::string page;
    // Without a value, both day fields must throw.
    std::optional<std::pair<std::int64_t, std::int64_t>> days;  // total, this run
  };
  const std::string total = row("Days Played (total):", "1,500");
  const std::string run = row("Days Played (this run):", "12");
  const std::string single = row("Days Played:", "1,001");
  // A lone "Days Played:" row fills both fields. Otherwise the total and this-run rows are needed
  // together, in either order, and mixing the two forms fails both fields.
  const Case cases[] = {
      {"first run", single, std::pair<std::int64_t, std::int64_t>{1001, 1001}},
      {"after an ascension", run + total, std::pair<std::int64_t, std::int64_t>{1500, 12}},
      {"total without this run", total, std::nullopt},
      {"this run without total", run, std::nullopt},
      {"single beside the pair", total + run + single, std::nullopt},
      {"single twice", single + single, std::nullopt},
      {"no rows", "", std::nullopt},
      {"lone comma", row("Days Played:", ","), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The extra rows prove that failing day fields leave the ascension number and the sign
    // readable.
    ChrsInf sheet{c.page + ascensions("2") + row("Sign:", "Wombat")};
    if (c.days) {
      EXPECT_EQ(sheet.dayTotal(), c.days->first);
      EXPECT_EQ(sheet.dayThisRun(), c.days->second);
    } else {
      EXPECT_ANY_THROW(sheet.dayThisRun());
      EXPECT_ANY_THROW(sheet.dayTotal());
    }
    EXPECT_EQ(sheet.ascensionNumber(), 3);
    EXPECT_EQ(sheet.moonSign(), "Wombat");
  }
}

TEST(CharsheetInfo, SignAndPathOnlyWhenTheRowIsThereOnce) {
  EXPECT_EQ(ChrsInf(row("Path:", "Oxygenarian")).path(), "Oxygenarian");
  EXPECT_EQ(ChrsInf(row("Path:", "A") + row("Path:", "B")).path(), std::nullopt);
  EXPECT_EQ(ChrsInf("").path(), std::nullopt);
  EXPECT_EQ(ChrsInf(row("Sign:", "The Mongoose ")).moonSign(), "The Mongoose ");
  // Even two equal rows give no value; the rule is about the number of rows, not about conflicting
  // text.
  EXPECT_EQ(ChrsInf(row("Sign:", "A") + row("Sign:", "A")).moonSign(), std::nullopt);
}

}  // namespace
}  // namespace velmora::orv
