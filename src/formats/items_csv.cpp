// The import's conversions run backwards: record bytes to field texts, fields to CSV lines,
// each text checked against what the import makes of it again.
#include "formats/items_csv.h"

#include <cstdio>
#include <cstring>

#include "formats/bcd.h"
#include "formats/csv.h"

namespace {

// Signed on purpose: 0xFFFF reads as -1, which the index kind's plus one turns into 0.
int16_t word_at(const uint8_t* v) { return static_cast<int16_t>(v[0] | v[1] << 8); }

// Runs the import's own conversion on the text and compares the result with the stored bytes.
// False means that importing the text would not restore this value.
bool reads_back(const ImportColumn* c, const char* text, const uint8_t* value) {
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 32) return false;
  if (c->kind == kColumnBcd && bcd_text_fault(text) != BcdTextFault::none) return false;
  uint8_t back[kColumnValueSize] = {};
  char local[kColumnValueSize + 1];
  // An empty field is judged as the column's default, so an empty Description fails: it would come
  // back as "Item".
  if (text[0] == 0) column_default(c, back);
  else if (c->kind == kColumnText && device_text(text, local, sizeof local)) column_from_text(c, local, back);
  else column_from_text(c, text, back);
  // The full width is compared, so stray bytes behind a text's NUL also make it inexact.
  return memcmp(back, value, static_cast<size_t>(column_width(c))) == 0;
}

bool needs_quotes(const char* text) { return strpbrk(text, ";\"\r\n") != nullptr; }

// Appends text as one field, quoted when it must be; false when out is full.
bool put_field(const char* text, char* out, size_t size, size_t* len) {
  const bool quoted = needs_quotes(text);
  auto put = [&](char ch) {
    // One byte stays reserved for the closing NUL, so a size of 8 takes at most 7 characters.
    if (*len + 1 >= size) return false;
    out[(*len)++] = ch;
    return true;
  };
  if (quoted && !put('"')) return false;
  for (const char* p = text; *p; ++p) {
    // A quote inside the field is doubled: 5" is written as "5""".
    if (*p == '"' && !put('"')) return false;
    if (!put(*p)) return false;
  }
  if (quoted && !put('"')) return false;
  out[*len] = 0;
  return true;
}

// Appends text as it is: a separator or the line end.
void put_text(const char* text, char* out, size_t size, size_t* len) {
  const size_t n = strlen(text);
  // All or nothing: text that does not fit with its NUL is left out whole.
  if (*len + n >= size) return;
  memcpy(out + *len, text, n + 1);
  *len += n;
}

}  // namespace

int import_record_size(const ImportColumn* columns) {
  int size = 0;
  for (const ImportColumn* c = columns; c->name[0]; ++c) size += column_width(c);
  return size;
}

// The text is written even when the result is false; the result only tells whether an import would
// give the same bytes. An unknown kind leaves the text empty.
bool column_to_text(const ImportColumn* c, const uint8_t* value, char* text, size_t size) {
  if (size == 0) return false;
  text[0] = 0;
  long n = 0;
  switch (c->kind) {
    case kColumnText: {
      char raw[kColumnValueSize + 1];
      const size_t width = static_cast<size_t>(column_width(c));
      const size_t len = strnlen(reinterpret_cast<const char*>(value),
                                 width < kColumnValueSize ? width : kColumnValueSize);
      memcpy(raw, value, len);
      raw[len] = 0;
      preview_utf8(raw, text, size);
      return reads_back(c, text, value);
    }
    case kColumnBcd: {
      char plain[kBcdTextSize];
      // Uses the plain number text, not the grouped one of the preview, because this text has to
      // pass bcd_text_fault and convert back.
      bcd_to_text(value, -1, plain);
      snprintf(text, size, "%s", plain);
      return reads_back(c, text, value);
    }
    case kColumnByte: n = static_cast<int8_t>(value[0]); break;
    case kColumnWord: n = word_at(value); break;
    case kColumnLong:
      n = static_cast<int32_t>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24);
      break;
    case kColumnByteIndex: n = static_cast<int8_t>(value[0]) + 1L; break;
    case kColumnWordIndex: n = word_at(value) + 1L; break;
    default: return false;
  }
  snprintf(text, size, "%ld", n);
  return reads_back(c, text, value);
}

// Skips the same internal columns as items_csv_line, which keeps titles and fields aligned.
// Returns the length without the NUL.
size_t items_csv_header(const ImportColumn* columns, char* out, size_t size) {
  size_t len = 0;
  if (size) out[0] = 0;
  bool first = true;
  for (const ImportColumn* c = columns; c->name[0]; ++c) {
    if (c->source == kSourceInternal) continue;
    if (!first) put_text(";", out, size, &len);
    first = false;
    put_field(column_title(c), out, size, &len);
  }
  put_text("\r\n", out, size, &len);
  return len;
}

// lost, which may be null, receives the first column an import would not restore, or null when
// there is none. The line is still built to its end after a loss.
size_t items_csv_line(const ImportColumn* columns, const uint8_t* record, char* out, size_t size,
                      const ImportColumn** lost) {
  size_t len = 0;
  if (size) out[0] = 0;
  if (lost) *lost = nullptr;
  bool first = true;
  char text[kColumnTextSize];
  // record moves on in the loop header so that internal columns, which leave by continue, are
  // stepped over too. The width is taken before c advances, since it belongs to the column just
  // handled.
  for (const ImportColumn* c = columns; c->name[0]; record += column_width(c), ++c) {
    if (c->source == kSourceInternal) {
      // The file does not carry it: an import gives it its default.
      uint8_t def[kColumnValueSize] = {};
      column_default(c, def);
      // _flags has the default 11, so a record holding 12 there is reported although no field
      // shows it.
      if (lost && !*lost && memcmp(def, record, static_cast<size_t>(column_width(c))) != 0) *lost = c;
      continue;
    }
    const bool exact = column_to_text(c, record, text, sizeof text);
    if (lost && !*lost && !exact) *lost = c;
    if (!first) put_text(";", out, size, &len);
    first = false;
    put_field(text, out, size, &len);
  }
  put_text("\r\n", out, size, &len);
  return len;
}
