/*
 * Runs three response builders through one table of cases and compares the status, reason, headers
 * and body of each answer. Every case is built twice, with an empty and a non-empty body, from one
 * shared URI.
 */
#include "server/response_builders.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::server {
namespace {

using orv::Headers;
using orv::HeaderPairs;
using Builder = std::function<orv::Response(const std::string&, const orv::Uri&, const HeaderPairs&)>;

// One row: extra holds the pairs the caller hands to the builder, headers the full list expected
// back, in order and with repeated names kept.
struct BuilderCase {
  const char* what;
  Builder build;
  HeaderPairs extra;
  int status;
  Headers headers;
};

TEST(ResponseBuildersTest, StatusAndHeaderOrder) {
  // The page and redirect cases expect these two after the caller's pairs; the plain cases expect
  // neither.
  const Headers defaults{{"Content-Type", "text/html; charset=UTF-8"}, {"Cache-Control", "no-cache"}};
  const BuilderCase cases[] = {
      {"page, no extras", make_response, {}, 200, defaults},
      {"page keeps a caller's own Content-Type ahead of the default",
       make_response,
       {{"Content-Type", "text/plain"}},
       200,
       {{"Content-Type", "text/plain"}, defaults[0], defaults[1]}},
      {"names and values are not touched",
       make_response,
       {{"set-cookie", "a=1"}, {"X-Mine", " v "}},
       200,
       {{"set-cookie", "a=1"}, {"X-Mine", " v "}, defaults[0], defaults[1]}},
      {"plain, no extras", make_response_plain, {}, 200, {}},
      {"plain carries only the caller's pairs", make_response_plain, {{"Content-Type", "image/x-icon"}}, 200,
       {{"Content-Type", "image/x-icon"}}},
      {"redirect",
       make_redirect_response,
       {{"Location", "/main.php"}, {"Set-Cookie", "PHPSESSID=abc; path=/"}},
       302,
       {{"Location", "/main.php"}, {"Set-Cookie", "PHPSESSID=abc; path=/"}, defaults[0], defaults[1]}},
  };
  // The URI never reaches the answer.
  const orv::Uri uri = *orv::Uri::parse_reference("http://127.0.0.1/elsewhere.php");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string text : {"", "<html>page</html>"}) {
      orv::Response r = c.build(text, uri, c.extra);
      EXPECT_EQ(r.status(), c.status);
      // The reason stays empty even for the 302, so a builder sets only the numeric status.
      EXPECT_EQ(r.reason, "");
      EXPECT_EQ(r.headers, c.headers);
      EXPECT_EQ(r.body, text);
    }
  }
}

}  // namespace
}  // namespace velmora::server
