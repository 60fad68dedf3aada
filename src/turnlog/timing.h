// Timing lines for "timing-log.txt" and the proxy's own notices inside pages.
#pragma once

#include <string>
#include <string_view>

#include "orv/records.h"
#include "orv/uri.h"

namespace velmora::turnlog {

// "  [%7.1fms] message" for the step that ran from start to end (wall-clock
// seconds, the later time first), and its debug text.
void log_time_interval(const orv::RefType& ref, std::string_view message, double end, double start);

// "label: uri" in the timing log; measures nothing.
void log_url_time(const orv::RefType& ref, std::string_view label, const orv::Uri& uri);

// The page with a notice in the colour: centred in a table just before the page's
// main content table when the page has one (followed somewhere by the closing
// tags), else in front of the whole page. The message is inserted HTML-escaped;
// the colour as it is.
std::string add_page_notice(std::string_view colour, std::string_view message, std::string_view page);
std::string add_error_notice(std::string_view message, std::string_view page);

// The pattern whose match decides where add_page_notice puts the notice; kept so
// that the string search can be checked against it.
extern const char* const kNoticePattern;

}  // namespace velmora::turnlog
