-- chat.lua runs over every batch of new chat messages before the browser sees
-- it. Whatever it returns is the chat text the browser gets.
--
-- Globals: path, query, params, requestpath, requestquery, text (the chat).

return text
