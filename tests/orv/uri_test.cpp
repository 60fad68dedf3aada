#include "orv/uri.h"

#include <gtest/gtest.h>

namespace velmora::orv {
namespace {

TEST(UriParse, ComponentsKeepTheirTextAndMarkers) {
  auto uri = Uri::parse_absolute("http://joe:secret@example.org:8080/a/b%20c?x=1&y#frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme(), "http");
  EXPECT_TRUE(uri->has_authority());
  EXPECT_EQ(uri->userinfo(), "joe:secret");
  EXPECT_EQ(uri->host(), "example.org");
  EXPECT_EQ(uri->port(), "8080");
  EXPECT_EQ(uri->path(), "/a/b%20c");
  EXPECT_EQ(uri->query(), "?x=1&y");
  EXPECT_EQ(uri->fragment(), "#frag");
  EXPECT_EQ(uri->host_and_port(), "example.org:8080");
}

TEST(UriParse, PathAndQueryForms) {
  struct Case {
    const char* text;
    bool absolute;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"http://h", true, "", ""},
      {"http://h/", true, "/", ""},
      {"http://h?", true, "", "?"},
      {"http://h/p.php?", true, "/p.php", "?"},
      {"/", false, "/", ""},
      {"/login.php", false, "/login.php", ""},
      {"main.php", false, "main.php", ""},
      {"a/b/", false, "a/b/", ""},
      {"?x=1", false, "", "?x=1"},
      {"", false, "", ""},
      {"mailto:joe@example.org", true, "joe@example.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto uri = Uri::parse_reference(c.text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->is_absolute(), c.absolute);
    EXPECT_EQ(uri->path(), c.path);
    EXPECT_EQ(uri->query(), c.query);
    EXPECT_EQ(uri->to_string(), c.text);
  }
}

TEST(UriParse, RefusesWhatIsNotAReference) {
  for (const char* text : {"http://h/a b", "http://[::1/", "%zz<", "a\"b", "http://h/<x>"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uri::parse_reference(text));
  }
  EXPECT_FALSE(Uri::parse_reference(std::string_view("/a\0b", 4)));
  EXPECT_FALSE(Uri::parse_absolute("/login.php"));
  EXPECT_FALSE(Uri::parse_absolute(""));
}

// A browser sends a "%" that begins no escape as it is; such a reference keeps
// it, writes out as sent and resolves against the server with it, while a whole
// escape ("%25", "%41") stays an escape.
TEST(UriParse, ABarePercentIsKeptAsWritten) {
  const Uri server = *Uri::parse_absolute("http://127.0.0.1:8080/");
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/main.php?q=100%", "/main.php", "?q=100%"},
      {"/main.php?a=%zz", "/main.php", "?a=%zz"},
      {"/main.php?a=%", "/main.php", "?a=%"},
      {"/main.php?a=%4", "/main.php", "?a=%4"},
      {"/main.php?a=%4&b=%41%", "/main.php", "?a=%4&b=%41%"},
      {"/main.php?a=%%25%2", "/main.php", "?a=%%25%2"},
      {"/m%ain%.php?x", "/m%ain%.php", "?x"},
      {"/main.php?a=%25", "/main.php", "?a=%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::optional<Uri> uri = Uri::parse_reference(c.target);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->path(), c.path);
    EXPECT_EQ(uri->query(), c.query);
    EXPECT_EQ(uri->to_string(), c.target);
    EXPECT_EQ(uri->resolve_against(server).to_string(), std::string("http://127.0.0.1:8080") + c.target);
  }
  // Dot segments go as in any path; the bare "%" beside them stays.
  EXPECT_EQ(Uri::parse_reference("/a/%/../b%?%")->resolve_against(server).to_string(),
            "http://127.0.0.1:8080/a/b%?%");
  EXPECT_EQ(Uri::parse_reference("%")->resolve_against(*Uri::parse_reference("http://h/d%/x?q")).to_string(),
            "http://h/d%/%");
  // Everything else a reference may not hold is still refused.
  for (const char* text : {"/a b%", "/a<b>%", "/%\"", "http://[::1%]/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uri::parse_reference(text));
  }
}

TEST(UriParse, Ipv6HostIsBracketedOnlyWhenWritten) {
  auto uri = Uri::parse_absolute("http://[::1]:18481/x");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->host(), "::1");
  EXPECT_EQ(uri->host_and_port(), "[::1]:18481");
  EXPECT_EQ(uri->to_string(), "http://[::1]:18481/x");
}

TEST(UriToString, HidesThePasswordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://joe:secret@h/x", "http://joe:...@h/x"},
      {"http://joe:s@h/x", "http://joe:...@h/x"},  // the length of the password is not shown
      {"http://joe@h/x", "http://joe@h/x"},
      {"http://joe:@h/x", "http://joe:@h/x"},
      {"http://joe:a:b@h/", "http://joe:...@h/"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    auto uri = Uri::parse_absolute(text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->to_string(), shown);
  }
}

// Reference resolution examples from RFC 3986, normal and abnormal.
TEST(UriResolve, AgainstTheStandardBase) {
  const Uri base = *Uri::parse_absolute("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, expected] : cases) {
    SCOPED_TRACE(ref);
    auto parsed = Uri::parse_reference(ref);
    ASSERT_TRUE(parsed);
    Uri resolved = parsed->resolve_against(base);
    EXPECT_EQ(resolved.to_string(), expected);
    EXPECT_EQ(resolved, *Uri::parse_absolute(expected));
  }
}

// Removing dot segments can leave a path that begins with "//" in a URI without an
// authority; the text written for it reads back as the same URI, not as one with
// an authority (here an unreadable one, ":." in the last case).
TEST(UriResolve, PathOfTwoSlashesWithoutAuthorityReadsBackAsAPath) {
  const Uri base = *Uri::parse_absolute("http://127.0.0.1:8080/");
  const std::pair<const char*, const char*> cases[] = {
      {"g:/a/..//h?q", "g:/.//h?q"},
      {"g:.///h", "g:/.//h"},
      {"tP:.///:.///", "tP:/.//:.///"},
  };
  for (const auto& [ref, expected] : cases) {
    SCOPED_TRACE(ref);
    Uri resolved = Uri::parse_reference(ref)->resolve_against(base);
    EXPECT_FALSE(resolved.has_authority());
    EXPECT_EQ(resolved.to_string(), expected);
    auto again = Uri::parse_reference(expected);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_authority());
    EXPECT_EQ(again->resolve_against(base), resolved);
  }
}

TEST(UriResolve, ServerRelativePageKeepsTheServer) {
  const Uri server = *Uri::parse_absolute("http://127.0.0.1:18482/");
  Uri page = Uri::parse_reference("/fight.php?action=attack")->resolve_against(server);
  EXPECT_EQ(page.host_and_port(), "127.0.0.1:18482");
  EXPECT_EQ(page.path(), "/fight.php");
  EXPECT_EQ(page.query(), "?action=attack");
  EXPECT_EQ(page.to_string(), "http://127.0.0.1:18482/fight.php?action=attack");
}

}  // namespace
}  // namespace velmora::orv
