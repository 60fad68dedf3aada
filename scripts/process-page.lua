-- process-page.lua runs over every page fetched from the game, including pages
-- that other scripts fetch with submit_page. Use it to note what a page tells
-- you with set_state; whatever it returns replaces the page.
--
-- Globals: path, query, params, requestpath, requestquery, text (the page).

return text
