#include "turnlog/timing.h"

#include <fmt/format.h>

#include "orv/html_text.h"
#include "platform/logging.h"

namespace velmora::turnlog {

namespace {

constexpr std::string_view kContentMarker = "<div style='overflow: auto'><center><table";
constexpr std::string_view kPageEnd = "</body></html>";

}  // namespace

const char* const kNoticePattern =
    "^(.+)(<div style='overflow: auto'><center><table)(.+)(</body></html>)(.*)$";

void log_time_interval(const orv::RefType& ref, std::string_view message, double end, double start) {
  std::string ms = fmt::format("{:7.1f}", (end - start) * 1000.0);
  std::string timing_line = fmt::format("  [{}ms] {}", ms, message);
  std::string debug_text = fmt::format("logtime interval: {} [{}ms]", message, ms);
  platform::log_timing_line(ref, debug_text, timing_line);
}

void log_url_time(const orv::RefType& ref, std::string_view label, const orv::Uri& uri) {
  std::string text = uri.to_string();
  platform::log_timing_line(ref, "logtime url: " + text, fmt::format("{}: {}", label, text));
}

// The same split as a leftmost-longest match of kNoticePattern, found by string
// search: the regex engine is slow on large pages. With every group greedy from the
// left, the end tags are the last ones in the page, and the marker is the last one
// that has a character before it and a character between it and those end tags.
std::string add_page_notice(std::string_view colour, std::string_view message_text, std::string_view page) {
  // Messages quote scripts and their errors ("near '<eof>'"): shown as text, never as markup.
  const std::string message = orv::html_escape(message_text);
  size_t end_tags = page.rfind(kPageEnd);
  size_t marker = std::string_view::npos;
  if (end_tags != std::string_view::npos && end_tags >= kContentMarker.size() + 1)
    marker = page.rfind(kContentMarker, end_tags - kContentMarker.size() - 1);

  std::string out;
  if (marker == std::string_view::npos || marker == 0) {
    out.reserve(page.size() + message.size() + 40);
    out.append("<pre style=\"color: ").append(colour).append("\">").append(message).append("</pre>");
    out.append(page);
    return out;
  }
  out.reserve(page.size() + message.size() + 120);
  out.append(page.substr(0, marker));
  out.append("<center><table width=95%><tr><td><pre style=\"color: ").append(colour).append("\">");
  out.append(message).append("</pre></td></tr></table></center>");
  out.append("<br>");
  out.append(page.substr(marker));
  return out;
}

std::string add_error_notice(std::string_view message, std::string_view page) {
  return add_page_notice("red", message, page);
}

}  // namespace velmora::turnlog
