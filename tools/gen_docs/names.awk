# Reads the output of `kestrova list --json` and prints "vault<TAB>title" for each item. Items
# whose vault or title holds a control character are left out (no shell word can complete
# them). Runs byte for byte (LC_ALL=C) and writes \uXXXX escapes back as UTF-8.
function hexval(h,   i, d, n) {
  n = 0
  for (i = 1; i <= 4; i++) {
    d = index("0123456789abcdef", tolower(substr(h, i, 1)))
    if (d == 0) return -1
    n = n * 16 + d - 1
  }
  return n
}
function utf8(n) {
  if (n < 128) return sprintf("%c", n)
  if (n < 2048) return sprintf("%c%c", 192 + int(n / 64), 128 + n % 64)
  if (n < 65536) return sprintf("%c%c%c", 224 + int(n / 4096), 128 + int(n / 64) % 64, 128 + n % 64)
  return sprintf("%c%c%c%c", 240 + int(n / 262144), 128 + int(n / 4096) % 64, 128 + int(n / 64) % 64, 128 + n % 64)
}
{ doc = doc $0 "\n" }
END {
  n = length(doc); i = 1; depth = 0; value = 0; key = ""
  while (i <= n) {
    c = substr(doc, i, 1)
    if (c == "\"") {
      s = ""; bad = 0; i++
      while (i <= n) {
        c = substr(doc, i, 1)
        if (c == "\"") break
        if (c == "\\") {
          e = substr(doc, i + 1, 1); i += 2
          if (e == "u") {
            u = hexval(substr(doc, i, 4)); i += 4
            if (u >= 55296 && u < 56320 && substr(doc, i, 2) == "\\u") {
              lo = hexval(substr(doc, i + 2, 4))
              if (lo >= 56320 && lo < 57344) { u = 65536 + (u - 55296) * 1024 + (lo - 56320); i += 6 }
            }
            if (u < 32 || u == 127) bad = 1; else s = s utf8(u)
          } else if (e == "\"" || e == "\\" || e == "/") {
            s = s e
          } else {
            bad = 1
          }
          continue
        }
        s = s c; i++
      }
      i++
      if (depth == 2 && !value) key = s
      else if (depth == 2) { field[key] = s; broken[key] = bad }
      continue
    }
    if (c == "{") {
      depth++
      if (depth == 2) { split("", field); split("", broken); value = 0 }
    } else if (c == "}") {
      if (depth == 2 && ("title" in field) && ("vault" in field) && !broken["title"] && !broken["vault"])
        print field["vault"] "\t" field["title"]
      depth--
    } else if (c == "[") depth++
    else if (c == "]") depth--
    else if (c == ":") value = 1
    else if (c == ",") value = 0
    i++
  }
}
