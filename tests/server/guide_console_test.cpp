// The console lines that docs/scripting.md promises for a failing script, read
// out of the guide and compared with what a running proxy prints when each
// script fails in each way: a guide line that no longer matches fails here.
//
// The guide's table has a row per script (and place it runs), a column per
// failure whose header holds the failing script as a code span, and in each
// cell the first line of the script's own console line, as a code span, or
// "(none)". Its two console blocks (```text) show a whole failure that does not
// load ("luaload error!" first) and one that raises ("lua error!" first): the
// script host's lines, one script's own line, and what follows that line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/proxy_process_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNone = "(none)";

// The text of a cell that is one code span, else nothing.
std::optional<std::string> code_span(const std::string& cell) {
  if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') return std::nullopt;
  std::string inner = cell.substr(1, cell.size() - 2);
  if (inner.find('`') != std::string::npos) return std::nullopt;
  return inner;
}

// The first code span within a text ("" when it has none).
std::string first_span(const std::string& text) {
  std::size_t open = text.find('`');
  std::size_t close = open == std::string::npos ? open : text.find('`', open + 1);
  return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t start = 1;
  for (std::size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
    std::string cell = row.substr(start, bar - start);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;
}

struct ConsoleRow {
  std::string script;  // the file, such as "chat.lua"
  std::string where;   // what follows it in the first cell: "", "after logging in", ...
  std::vector<std::string> cells;
};

struct ConsoleGuide {
  std::vector<std::string> failing;  // the failing script of each column
  std::vector<ConsoleRow> rows;
  std::vector<std::string> load_block, raise_block;
};

ConsoleGuide read_console_guide(const std::string& guide) {
  ConsoleGuide read;
  std::vector<std::string> lines = lines_of(guide);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "```text") {
      std::vector<std::string> block;
      for (++i; i < lines.size() && lines[i] != "```"; ++i) block.push_back(lines[i]);
      if (!block.empty() && block[0] == "luaload error!") read.load_block = block;
      if (!block.empty() && block[0] == "lua error!") read.raise_block = block;
    } else if (lines[i].starts_with("| script | does not load")) {
      std::vector<std::string> header = cells_of(lines[i]);
      for (std::size_t c = 1; c < header.size(); ++c) read.failing.push_back(first_span(header[c]));
      for (i += 2; i < lines.size() && lines[i].starts_with("|"); ++i) {
        std::vector<std::string> cells = cells_of(lines[i]);
        ConsoleRow row{first_span(cells[0]), "", {cells.begin() + 1, cells.end()}};
        row.where = cells[0].substr(cells[0].find('`', 1) + 1);
        row.where.erase(0, row.where.find_first_not_of(' '));
        read.rows.push_back(std::move(row));
      }
    }
  }
  return read;
}

class GuideConsoleTest : public ProxyProcessTest {
 protected:
  // The lines the proxy prints while the request runs: the request is followed
  // by a settings page whose action it prints, and all before that line counts.
  template <class Request>
  std::vector<std::string> printed_by(Request&& request) {
    std::size_t before = proxy->lines().size();
    request();
    const std::string mark = "mark " + std::to_string(++marks_);
    const std::string line = "Custom settings action not recognized: Just \"" + mark + "\"";
    get("/custom-settings?pwd=" + game->pwd_hash + "&action=mark+" + std::to_string(marks_), cookie());
    EXPECT_TRUE(proxy->wait_for_line([&](const std::string& l) { return l == line; })) << mark;
    std::vector<std::string> lines = proxy->lines();
    auto end = std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), line);
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), end};
  }

  // What the script prints failing so, where the row says it runs.
  std::vector<std::string> failure_lines(const ConsoleRow& row, const std::string& failing) {
    const std::string file = env.dir() + "/scripts/" + row.script;
    write_file(file, failing + "\n");
    std::vector<std::string> lines = printed_by([&] {
      if (row.where == "after logging in") log_in();
      else if (row.where == "on `/custom-automate-page`") get("/custom-automate-page?pwd=" + game->pwd_hash, cookie());
      else if (row.where.empty() && row.script == "chat.lua") get("/newchatmessages.php", cookie());
      else if (row.where.empty()) get("/main.php", cookie());
      else ADD_FAILURE() << "no way to run " << row.script << " " << row.where;
      fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "scripts" / row.script, file,
                    fs::copy_options::overwrite_existing);
    });
    if (row.where != "after logging in") return lines;
    // A login prints lines of its own around the script's.
    auto from = std::find(lines.begin(), lines.end(), "Logging in as Bob (ascension 7)");
    auto to = std::find(from, lines.end(), "login.php redirect");
    if (from == lines.end() || to == lines.end()) return lines;
    return {from + 1, to};
  }

  int marks_ = 0;
};

TEST_F(GuideConsoleTest, EveryFailingScriptPrintsTheLinesTheGuideGives) {
  const ConsoleGuide guide = read_console_guide(read_file(VELMORA_SOURCE_DIR "/docs/scripting.md"));
  ASSERT_EQ(guide.failing.size(), 3u) << "the table of console lines is missing or has other columns";
  ASSERT_FALSE(guide.rows.empty());
  ASSERT_FALSE(guide.load_block.empty()) << "no console block of a script that does not load";
  ASSERT_FALSE(guide.raise_block.empty()) << "no console block of a script that raises an error";

  // A column's block holds the own line of one row: what comes before it is the
  // script host's, what comes after it follows every own line of that column.
  struct Around {
    std::vector<std::string> before, after;
  };
  std::vector<Around> around(3);
  const std::vector<std::string>* blocks[] = {&guide.load_block, &guide.raise_block};
  for (std::size_t c = 0; c < 2; ++c) {
    const std::vector<std::string>& block = *blocks[c];
    auto own = std::find_if(block.begin(), block.end(), [&](const std::string& line) {
      return std::any_of(guide.rows.begin(), guide.rows.end(),
                         [&](const ConsoleRow& row) { return code_span(row.cells.at(c)) == line; });
    });
    ASSERT_NE(own, block.end()) << "no line of the table's column " << c + 1 << " in its console block";
    around[c] = {{block.begin(), own}, {own + 1, block.end()}};
  }
  around[2] = {{}, {""}};  // a wrong shape: the own line alone, and its empty detail

  start();
  log_in();
  ASSERT_TRUE(proxy->wait_for_line("login.php redirect"));  // the lines of each failure come after it
  for (const ConsoleRow& row : guide.rows) {
    ASSERT_EQ(row.cells.size(), 3u) << row.script;
    for (std::size_t c = 0; c < 3; ++c) {
      std::optional<std::string> own = code_span(row.cells[c]);
      if (!own && row.cells[c] != kNone) continue;  // words, not a line
      SCOPED_TRACE(row.script + " " + row.where + ": " + guide.failing[c]);
      std::vector<std::string> expected = around[c].before;
      if (own) {
        expected.push_back(*own);
        // The own page shows the error as a pair on its one line.
        if (row.where != "on `/custom-automate-page`")
          expected.insert(expected.end(), around[c].after.begin(), around[c].after.end());
      }
      EXPECT_EQ(failure_lines(row, guide.failing[c]), expected);
    }
  }
}

}  // namespace
}  // namespace velmora::testing
