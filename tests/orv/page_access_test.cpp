/*
 * Checks how the page functions judge the URI a fetch ended on, with no network involved.
 * FakeRecord fills the fetch hooks of a RefType with lambdas that answer at once from a chosen
 * final URI and note which hook was called. The checked functions compare the requested path with
 * the final one and print and throw when they differ, while the unchecked ones give back whatever
 * page they got, even for a failure.
 */
#include "orv/page_access.h"

#include <gtest/gtest.h>

#include "orv/types.h"
#include "support/console_capture.h"

namespace velmora::orv {
namespace {

// A record whose fetches end on a chosen URI and note which operation ran.
struct FakeRecord {
  // Read when a hook runs, not when ref() is called, so a test can change it between calls and go
  // on using the same RefType.
  std::string final_uri;
  std::string last_op;
  // The hooks hold a pointer to this record, so it must outlive the RefType and must not be moved
  // meanwhile.
  RefType ref() {
    RefType r;
    auto fetch = [this](const char* name) {
      return [this, name](const RefType&, const Uri&, const OptParams&) {
        last_op = name;
        return FetchResult{"page of " + final_uri, *Uri::parse_reference(final_uri), {}};
      };
    };
    r.rawRetrievePage = fetch("raw");
    r.nochangeRawRetrievePage = fetch("nochange");
    r.processPage = [this](const RefType&, const Uri& uri, const OptParams& params) {
      // The presence of parameters alone tells a post from a get.
      last_op = params ? "post" : "get";
      // The URI "fail" is a marker that makes the hook report a failure, which carries the
      // requested URI and not a final one.
      if (final_uri == "fail") return PageOutcome::failure("boom", uri);
      return PageOutcome::success("page of " + final_uri, *Uri::parse_reference(final_uri));
    };
    return r;
  }
};

// Only paths are compared: /charpane.php?x=1 satisfies a request for /charpane.php. Ending on
// /login.php means not logged in, and ending on another wrong path, such as /main.php, is a
// mismatch.
TEST(CheckedRawFetch, PathsDecideTheOutcome) {
  struct Case {
    const char* requested;
    const char* final_uri;
    std::optional<ConnectionException::Kind> kind;  // nothing: the page comes back
    const char* console;
  };
  const Case cases[] = {
      {"/charpane.php", "/charpane.php?x=1", std::nullopt, ""},
      {"/api.php?what=status", "http://game.test/login.php?loggingout=1", ConnectionException::Kind::NotLoggedIn,
       "not logged in, got uri: http://game.test/login.php?loggingout=1 when raw-getting /api.php?what=status\n"},
      {"/inventory.php", "http://game.test/main.php", ConnectionException::Kind::GetMismatch,
       "got uri: http://game.test/main.php when raw-getting /inventory.php\n"},
  };
  for (const Case& c : cases) {
    for (bool nochange : {false, true}) {
      SCOPED_TRACE(std::string(c.requested) + (nochange ? " nochange" : " raw"));
      FakeRecord record{c.final_uri, ""};
      RefType ref = record.ref();
      testing::ConsoleCapture console;
      try {
        std::string page = nochange ? nochangerawgetpage(c.requested, ref) : rawgetpage(c.requested, ref);
        // Reached only when nothing was thrown, so a case that expects an exception fails here.
        EXPECT_FALSE(c.kind);
        EXPECT_EQ(page, std::string("page of ") + c.final_uri);
      } catch (const ConnectionException& e) {
        ASSERT_TRUE(c.kind);
        EXPECT_EQ(e.kind(), *c.kind);
        if (e.kind() == ConnectionException::Kind::NotLoggedIn) EXPECT_EQ(e.rendering(), "NotLoggedInException");
        else EXPECT_EQ(e.payload() + "\n", c.console);
      }
      EXPECT_EQ(console.text(), c.console);
      EXPECT_EQ(record.last_op, nochange ? "nochange" : "raw");
    }
  }
}

// Unlike the raw gets, a post that ends on /login.php is not reported as NotLoggedIn but as the
// same plain error as any other path.
TEST(CheckedPost, AnotherPathIsAPlainError) {
  FakeRecord record{"/login.php", ""};
  RefType ref = record.ref();
  testing::ConsoleCapture console;
  try {
    postpage("/actionbar.php", {{"action", "set"}}, ref);
    ADD_FAILURE() << "no failure";
  } catch (const ConnectionException&) {
    ADD_FAILURE() << "a ConnectionException";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "postpage name mismatch");
  }
  EXPECT_EQ(console.text(), "got uri: /login.php when posting /actionbar.php\n");
  EXPECT_EQ(record.last_op, "post");

  // The paths now agree and the query is ignored, so the same RefType gives the page back.
  record.final_uri = "/actionbar.php?x=2";
  EXPECT_EQ(postpage("/actionbar.php", {}, ref), "page of /actionbar.php?x=2");
}

TEST(UncheckedPage, AFailureBecomesAPage) {
  FakeRecord record{"fail", ""};
  RefType ref = record.ref();
  auto [text, uri] = getpage_nocheck("/main.php?a=1", ref);
  EXPECT_EQ(text, "<pre>boom</pre>");  // the error text is not escaped
  // The caller gets the requested URI back, query included, since there is no final one.
  EXPECT_EQ(uri.to_string(), "/main.php?a=1");
  EXPECT_EQ(record.last_op, "get");

  // A final path other than the requested one is accepted here, and the caller learns of it from
  // the returned URI.
  record.final_uri = "/fight.php";
  auto [page, final_uri] = postpage_nocheck("/main.php", {{"a", "1"}}, ref);
  EXPECT_EQ(page, "page of /fight.php");
  EXPECT_EQ(final_uri.path(), "/fight.php");
  EXPECT_EQ(record.last_op, "post");
}

}  // namespace
}  // namespace velmora::orv
