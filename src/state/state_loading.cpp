/*
 * Builds a request's state maps from the state files and asks the game's pages only for what the
 * session map lacks. The session map has to be complete first, because its character, ascension
 * number and day name the other three files. Of what is fetched, only the day cache is written to
 * disk here; the rest lives in the returned maps until a save puts it in the session file.
 */
#include "state/state_loading.h"

#include "orv/info.h"
#include "orv/masking.h"
#include "orv/command.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "state/state_files.h"
#include "orv/console.h"

namespace velmora::state {

namespace {

StateMap retrieve_session(const orv::RefType& ref) {
  orv::print_line("Retrieving session data...");
  orv::ChrpInf pane = orv::get_charpane_info(ref);
  std::string pwd = orv::get_pwdhash(ref);
  orv::print_line("retrieved name=" + orv::escape_controls(pane.charName()));
  // "?" is what every unreadable pane gives; state filed under it would be shared.
  if (pane.charName() == "?") throw orv::UserError("ensure_state_loaded: no character name on the character pane");
  return {{"character", pane.charName()}, {"pwd", pwd}};
}

void retrieve_day(const orv::RefType& ref, StateMap& session) {
  orv::print_line("Retrieving day data...");
  orv::ChrpInf pane = orv::get_charpane_info(ref);
  // The middle part is the turns played before this run: 1200 played with 200 in this run gives
  // 1000, and it stays 1000 while both counts grow alike.
  std::string cacheName = daymap_file_name(pane.charName(), std::to_string(pane.turnsplayed() - pane.turnsthisrun()),
                                           std::to_string(pane.rollover()));
  // A missing cache file reads as an empty map, so it takes the same path as one without a day.
  if (!read_state_file(cacheName).contains("day")) {
    orv::ChrsInf sheet = orv::get_charsheet_info(ref);
    // The whole line is made first: a field that fails must leave no part of it on the console.
    std::string line = "retrieved asc=" + std::to_string(sheet.ascensionNumber()) +
                       " sign=" + orv::vt::show_opt_string(sheet.moonSign()) +
                       " day=" + std::to_string(sheet.dayThisRun());
    orv::print_line(line);
    write_state_file(cacheName, {{"ascension number", std::to_string(sheet.ascensionNumber())},
                                 {"day", std::to_string(sheet.dayThisRun())}});
  }
  StateMap cache = read_state_file(cacheName);
  session["ascension number"] = required_text(cache, "ascension number", "day cache " + cacheName);
  session["day"] = required_text(cache, "day", "day cache " + cacheName);
}

}  // namespace

StateMaps ensure_state_loaded(const orv::RefType& ref) {
  auto sessionId = read_session_id(ref);
  if (!sessionId) throw orv::UserError("ensure_state_loaded: no session id");
  StateMaps maps;
  maps.session = read_state_file(session_file_name(*sessionId));
  // The retrieved map replaces the whole session map, so a day stored without a character is
  // dropped and looked up again below.
  if (!maps.session.contains("character")) maps.session = retrieve_session(ref);
  // A session state read back from its file holds the pane's hash: every page
  // of the session may show it.
  if (auto pwd = maps.session.find("pwd"); pwd != maps.session.end()) orv::keep_session_secrets(ref, pwd->second);
  if (!maps.session.contains("day")) retrieve_day(ref, maps.session);

  // These references point into maps.session, which must not change until the last file name is
  // made. The steps above guarantee a character and a day, but a session file can hold a day
  // without an ascension number, hence the checked lookup.
  const std::string& character = maps.session.at("character");
  const std::string& ascension = required_text(maps.session, "ascension number", "session state");
  const std::string& day = maps.session.at("day");
  maps.character = read_state_file(char_file_name(character));
  maps.ascension = read_state_file(ascension_file_name(character, ascension));
  maps.day = read_state_file(day_file_name(character, ascension, day));
  return maps;
}

std::string get_connection_charname(const orv::RefType& ref) {
  if (!ref.connection.characterName) throw orv::UserError("get_connection_charname: no character name");
  return *ref.connection.characterName;
}

}  // namespace velmora::state
