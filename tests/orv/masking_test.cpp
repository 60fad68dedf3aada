#include "orv/masking.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::orv {
namespace {

TEST(MaskedCookie, KeepsTheNameOfAnyCookieAndMasksTheRest) {
  struct Case {
    std::string cookie;
    std::string shown;
  };
  const Case cases[] = {
      {"PHPSESSID=abc123", "PHPSESSID=********"},
      {"other=x", "other=********"},
      {"a=b=c", "a=********"},
      {"=x", "=********"},
      {"noequals", "********"},
      {"", "********"},
  };
  for (const Case& c : cases) EXPECT_EQ(masked_cookie(c.cookie), c.shown) << c.cookie;
}

TEST(MaskCookie, MasksOnlyTheSessionCookieValue) {
  EXPECT_EQ(mask_cookie("Cookie: other=x; PHPSESSID=abc; pwd=1"), "Cookie: other=x; PHPSESSID=********; pwd=1");
  EXPECT_EQ(mask_cookie("PHPSESSID=; PHPSESSID=a,PHPSESSID=b"), "PHPSESSID=; PHPSESSID=********,PHPSESSID=********");
}

}  // namespace
}  // namespace velmora::orv
