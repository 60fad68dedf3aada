-- intercept.lua runs before the proxy fetches a page the browser asked for. It
-- must return the page text and the URL the page came from; here it simply
-- fetches the page the browser asked for, as the browser asked for it.
--
-- Globals: path, query (with its "?", or empty), params (the query's fields,
-- then the form's), request_type.

if request_type ~= "POST" then
  return submit_page("GET", path .. query)
end

-- The query's fields come first in params; the proxy splits a query at each
-- "&", and a last "&" starts no field.
local function query_field_count(q)
  local text = q:sub(2)
  if text == "" then return 0 end
  local _, ampersands = text:gsub("&", "")
  if text:sub(-1) == "&" then ampersands = ampersands - 1 end
  return ampersands + 1
end

local fields = loadstring(parse_table_string(params))()
local form = {}
for i = query_field_count(query) + 1, #fields do
  form[#form + 1] = fields[i]
end
return submit_page("POST", path .. query, form)
