-- printer.lua runs last over every page the browser gets, after the game's page
-- has been fetched and processed. Whatever it returns is what the browser shows.
--
-- Globals: path, query, params, requestpath, requestquery, text (the page).

return text
