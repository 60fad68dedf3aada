-- intercept.lua runs before the proxy fetches a page the browser asked for. It
-- must return the page text and the URL the page came from; here it simply
-- fetches the page the browser asked for.
--
-- Globals: path, query, params (the query and form fields), request_type.

local fields = loadstring(parse_table_string(params))()

if request_type == "POST" then
  return submit_page("POST", path, fields)
elseif #fields > 0 then
  return submit_page("GET", path, fields)
else
  return submit_page("GET", path)
end
