/*
 * Builds ZIP, DOCX, ODT and PDF files in memory and returns them as byte strings. For a ZIP,
 * make_zip writes the members one after another while it gathers the central directory in a second
 * string, then joins the two and adds the end record; docx and odt wrap their XML and pass it to
 * make_zip. The PDF functions all end in pdf_with_pages, which notes the offset of each object as
 * it writes and builds the cross-reference table from those. Body text goes in as given, without
 * XML or PDF escaping.
 */
#include "support/documents.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace torvelle::test {

namespace {

// Low byte first, as ZIP wants, whatever the host's byte order: 0x0102 becomes 02 01. Bits above
// the sixteenth are dropped.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" signature of a local
// header.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace

namespace {

// The whole of `data` compressed in one call; `window_bits` picks the framing (raw or gzip).
std::string deflate_all(std::string_view data, int level, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // deflateBound gives the worst case for this stream, so a single deflate call with Z_FINISH can
  // reach Z_STREAM_END; with too little room it would stop early and throw.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // Cuts the buffer from the worst case to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// A negative window size means no zlib header or trailer, which is the form ZIP method 8 holds.
std::string raw_deflate(const std::string& data) { return deflate_all(data, Z_BEST_COMPRESSION, -15); }

// Adding 16 to the window size of 15 makes zlib write a gzip header and trailer.
std::string gzip(std::string_view data) { return deflate_all(data, 6, 15 + 16); }

namespace {

// `n` zero bytes deflated by a stream of their own, ended with `flush`: with Z_SYNC_FLUSH the
// blocks end on a byte boundary and none of them is the last.
std::string deflate_zero_run(std::size_t n, int flush) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(n, '\0');
  std::string out;
  std::string buf(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(n);
  // A full buffer may mean that zlib still holds output, so the call is repeated until some room
  // is left over.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, flush);
    out.append(buf.data(), buf.size() - z.avail_out);
  } while (z.avail_out == 0);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::pair<std::string, std::uint32_t> deflate_zeros(std::uint64_t count) {
  // A gigabyte deflated in one stream took seconds of every test that uses one. A run of zeros
  // deflated by a fresh stream refers back only within itself, so one mebibyte's blocks, ended
  // on a byte boundary, are repeated, and a last stream of the rest ends the data.
  constexpr std::size_t kRun = 1 << 20;
  const std::string run = deflate_zero_run(kRun, Z_SYNC_FLUSH);
  // For 2.5 MiB, the loop below adds the run twice and 524288 bytes are left for the last stream.
  const auto rest = static_cast<std::size_t>(count % kRun);
  const std::string zeros(std::max(kRun, rest), '\0');
  auto crc_of_zeros = [&](std::size_t n) {
    return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n));
  };
  const uLong run_crc = crc_of_zeros(kRun);
  uLong crc = crc32(0, nullptr, 0);
  std::string out;
  for (std::uint64_t i = 0; i < count / kRun; ++i) {
    out += run;
    // Gets the checksum of the joined data from the two parts' checksums and the second length,
    // without reading the zeros again.
    crc = crc32_combine(crc, run_crc, static_cast<z_off_t>(kRun));
  }
  // Needed even when the rest is 0: no block in the repeated runs is marked as the last, so
  // without this one the data would have no end.
  out += deflate_zero_run(rest, Z_FINISH);
  crc = crc32_combine(crc, crc_of_zeros(rest), static_cast<z_off_t>(rest));
  return {out, static_cast<std::uint32_t>(crc)};
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // A ready stream wins over the `deflate` switch, and without either the data is stored as it
    // is.
    const std::string body = e.raw_deflate ? *e.raw_deflate : (e.deflate ? raw_deflate(e.data) : e.data);
    // The checksum covers the uncompressed data, so for a ready stream the caller has to supply
    // it.
    const std::uint32_t crc = e.raw_deflate ? e.real_crc
                                            : static_cast<std::uint32_t>(crc32(
                                                  0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                  static_cast<uInt>(e.data.size())));
    // With raw_deflate, set declared_size too: otherwise the length of `data` is written, which is
    // 0 if that was left empty.
    const std::uint32_t size = e.declared_size ? *e.declared_size : static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t method = (e.deflate || e.raw_deflate) ? 8 : 0;
    // Only the flag bit is set; the bytes of the member stay unencrypted.
    const std::uint32_t flags = e.encrypted_flag ? 1 : 0;
    // Taken before the local header is written, because the directory entry has to point at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);
    // DOS date for year offset 0, month 1, day 1: (1 << 5) | 1 = 0x21. A zero here would name
    // month 0 and day 0.
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;

    // The directory entry repeats the flags, method, checksum and sizes of the local header, so a
    // false value from the ZipEntry shows in both places.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then entries in total. The fields have 16 bits, so the count must stay
  // below 65536.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string make_overlapping_zip(const std::string& member, const std::string& data) {
  std::string one = make_zip({{member, data}});
  // The central directory entry repeated: both name the same local member.
  const std::size_t cd = one.rfind(std::string("\x50\x4b\x01\x02", 4));
  // There is no archive comment, so the end record is the last thing in the file; searching from
  // the end avoids a match inside the member's data.
  const std::size_t eocd = one.rfind(std::string("\x50\x4b\x05\x06", 4));
  const std::string entry = one.substr(cd, eocd - cd);
  // Drops the old end record and adds the entry again; the new record counts 2 entries and twice
  // the size, with the directory's start unchanged.
  std::string out = one.substr(0, eocd) + entry;
  std::string tail;
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, 2);
  put16(tail, 2);
  put32(tail, static_cast<std::uint32_t>(entry.size() * 2));
  put32(tail, static_cast<std::uint32_t>(cd));
  put16(tail, 0);
  return out + tail;
}

std::string docx_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"") + kWordNs +
         "\"><w:body>" + body + "</w:body></w:document>";
}

std::string docx(const std::string& body) {
  return make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", docx_xml(body)}});
}

std::string odt_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
                     "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:text=\"") +
         kOdtNs + "\"><office:body><office:text>" + body + "</office:text></office:body></office:document-content>";
}

std::string odt(const std::string& body) {
  // OpenDocument wants "mimetype" first and uncompressed, so its text can be read at a fixed
  // place: 30 header bytes and 8 for the name put it at offset 38.
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", odt_xml(body)}});
}

std::string pdf_with_content(const std::string& content) { return pdf_with_pages({content}); }

std::string pdf_with_pages(const std::vector<std::string>& contents) {
  // 1 catalog, 2 pages, 3 font, then a page and its content stream for each page.
  std::string kids;
  // Page i is object 4 + 2i and its content 5 + 2i. Two pages give the kids "4 0 R 6 0 R " and the
  // contents 5 and 7. The push_back order below has to match this.
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    // The length counts the content alone, without the line end before "endstream".
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] +
                      "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, as the table must point at its "N 0 obj" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Entry 0 is the head of the free list, so the table has one entry more than there are objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes, since readers compute its position: 10 digits, space, 5
    // digits, space, "n", space and line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The text stands in a PDF literal string: a backslash starts an escape, and parentheses must be
// balanced. It begins 72 points from the left edge, near the top of the 792-point page.
std::string pdf_text(const std::string& text) { return pdf_with_content("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"); }

}  // namespace torvelle::test
