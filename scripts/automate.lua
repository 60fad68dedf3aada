-- automate.lua runs after each page the browser asked for has been fetched, and
-- after logging in. It may fetch further pages with submit_page; whatever it
-- returns is the page the browser gets.
--
-- Globals: path, query, params, requestpath, requestquery, text (the page).

return text
