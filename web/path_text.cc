#include "web/path_text.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/hex_byte.h"

namespace zeq {

const char* const kPageExtensions[5] = {"html", "htm", "mlc", "php", "cgi"};

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the dot or separator segment at |p| that follows a '/' and is
// dropped: "/", "./", "../", or a final "." or "..". 0 when none.
int droppedSegment(const char* p) {
  if (p[0] == '/') return 1;
  if (p[0] == '.' && p[1] == '/') return 2;
  if (p[0] == '.' && p[1] == '\0') return 1;
  if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return p[2] == '/' ? 3 : 2;
  return 0;
}

bool isRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int percentEscapeByte(const char* escape) {
  return strictHexByte(escape[1], escape[2]);
}

int splitQuery(char* path, char** query) {
  if (query != nullptr) *query = nullptr;
  char* w = path;
  for (char* r = path;; r++) {
    char c = *r;
    if (c == '\0') {
      *w = '\0';
      return 1;
    }
    if (c == '?') {
      *w = '\0';
      if (query != nullptr) *query = r + 1;
      return 1;
    }
    if (c == '#') {
      *w = '\0';
      if (query != nullptr) {
        char* mark = strchr(r + 1, '?');
        if (mark != nullptr) *query = mark + 1;
      }
      return 1;
    }
    if (c == '%') {
      if (r[1] == '\0' || r[2] == '\0') return 0;
      const int decoded = percentEscapeByte(r);
      if (decoded < 0) return 0;
      unsigned char byte = static_cast<unsigned char>(decoded);
      if (isControl(byte)) return 0;
      *w++ = static_cast<char>(byte);
      r += 2;
      continue;
    }
    *w++ = c == '+' ? ' ' : c;
  }
}

namespace {

// Drops, after each '/', further '/' and dot segments (see droppedSegment).
void dropDotSegments(char* path) {
  char* w = path;
  for (const char* r = path; *r != '\0';) {
    char c = *r++;
    *w++ = c;
    if (c != '/') continue;
    for (int skip; (skip = droppedSegment(r)) > 0;) r += skip;
  }
  *w = '\0';
}

// A '_' that starts a language code: a non-digit and one more character,
// then the extension or the end.
bool startsLanguageCode(const char* p) {
  return p[0] == '_' && p[1] != '\0' && !isdigit(static_cast<unsigned char>(p[1])) && p[2] != '\0' &&
         (p[3] == '\0' || p[3] == '.');
}

}  // namespace

void normalizePath(char* path, char* code) {
  if (code != nullptr) code[0] = '\0';
  const size_t originalLength = strlen(path);
  const bool helpPath = originalLength > 15 && strncmp(path, "/help/help", 10) == 0;
  char helpCode[3] = {helpPath ? path[10] : '\0', helpPath ? path[11] : '\0', '\0'};

  for (char* p = path; *p != '\0'; p++) {
    if (*p == ' ') *p = '_';
  }
  dropDotSegments(path);

  char found[3] = "";
  for (size_t i = 0; path[i] != '\0';) {
    char* p = path + i;
    if (startsLanguageCode(p)) {
      found[0] = p[1];
      found[1] = p[2];
      memmove(p, p + 3, strlen(p + 3) + 1);
      continue;
    }
    i++;
  }
  // A removed code can join dots into a new segment ("/._de./" is "/../"
  // without it): the path is cleaned once more so that it stays below its root.
  if (found[0] != '\0') dropDotSegments(path);
  if (found[0] == '\0' && helpPath) memcpy(found, helpCode, 3);
  if (code != nullptr) memcpy(code, found, 3);
}

int urlDecode(char* text) {
  char* w = text;
  char* r = text;
  while (*r != '\0') {
    char c = *r;
    if (c == '%') {
      if (r[1] == '\0' || r[2] == '\0') {
        // The rest stays as it is.
        size_t rest = strlen(r);
        memmove(w, r, rest + 1);
        return int(w - text + rest);
      }
      // Browsers write upper-case escapes; a lower-case digit, like any
      // other character, counts as 0.
      auto digit = [](char d) { return d >= 'a' && d <= 'f' ? 0 : std::max(hexDigitValue(d), 0); };
      *w++ = static_cast<char>(digit(r[1]) * 16 + digit(r[2]));
      r += 3;
      continue;
    }
    *w++ = c == '+' ? ' ' : c;
    r++;
  }
  *w = '\0';
  return int(w - text);
}

void toHeaderName(char* text) {
  for (char* p = text; *p != '\0'; p++) {
    *p = *p == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  }
}

void stripQuery(char* text) {
  char* cut = strpbrk(text, "<?");
  if (cut != nullptr) *cut = '\0';
}

const char* mimeTypeOf(const char* path) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {"JPG", "image/jpeg"}, {"JPEG", "image/jpeg"}, {"JPE", "image/jpeg"},
      {"GIF", "image/gif"}, {"PNG", "image/png"}, {"CSS", "text/css"},
      {"TXT", "text/plain"}, {"TEXT", "text/plain"}, {"BIN", "application/octet-stream"},
      {"ZIP", "application/zip"}, {"GZ", "application/zip"},
      {"PHP", "application/x-httpd-php"}, {"CGI", "application/x-httpd-cgi"},
      {"JS", "application/x-javascript"},
  };
  if (path == nullptr) return "text/html";
  const char* dot = strrchr(path, '.');
  if (dot == nullptr || strlen(dot + 1) > 11) return "text/html";
  char extension[12];
  strcpy(extension, dot + 1);
  toHeaderName(extension);
  for (const auto& row : kTypes) {
    if (strcmp(extension, row.extension) == 0) return row.type;
  }
  return "text/html";
}

int parentDirectoryName(const char* path, char* out) {
  out[0] = '\0';
  const char* last = strrchr(path, '/');
  if (last == nullptr || last == path) return 0;
  const char* start = last - 1;
  while (start > path && *start != '/') start--;
  if (*start == '/') start++;
  int length = int(last - start);
  if (length > 62) length = 62;
  memcpy(out, start, size_t(length));
  out[length] = '\0';
  return length;
}

bool findWithPageExtensions(char* path, int size) {
  struct stat st;
  size_t length = strlen(path);
  if (stat(path, &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    if (length == 0 || path[length - 1] != '/') {
      if (length + 1 >= size_t(size)) return false;
      path[length++] = '/';
      path[length] = '\0';
    }
    for (const char* extension : kPageExtensions) {
      if (length + 6 + strlen(extension) >= size_t(size)) return false;
      strcpy(path + length, "index.");
      strcpy(path + length + 6, extension);
      if (isRegularFile(path)) return true;
    }
    path[length] = '\0';
    return false;
  }
  char* dot = strrchr(path, '.');
  char* slash = strrchr(path, '/');
  if (dot == nullptr || (slash != nullptr && slash > dot)) return false;
  const size_t stem = size_t(dot - path) + 1;
  char saved[16];
  snprintf(saved, sizeof saved, "%s", dot + 1);
  for (const char* extension : kPageExtensions) {
    if (stem + strlen(extension) >= size_t(size)) break;
    strcpy(path + stem, extension);
    if (isRegularFile(path)) return true;
  }
  if (stem + strlen(saved) < size_t(size)) strcpy(path + stem, saved);
  return false;
}

std::optional<std::string> findRelativePageFile(const char* name) {
  char path[4096];
  int n = snprintf(path, sizeof path, ".%s", name);
  if (n < 0 || n >= int(sizeof path) || !findWithPageExtensions(path, int(sizeof path))) {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace zeq
