// Attachment text and pictures: extraction through the child per kind (documents/s, MB/s), the
// cost of one spawn of the small extractor and of the full headless program, the indexing of
// messages with three 200 KB documents each (what the sync calls per message) with extraction on
// and off, downscaling of large pictures (time and peak memory), and gallery pages at 200,000
// attachment rows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "attachment_text/extractor.h"
#include "attachment_text/indexing.h"
#include "attachments/downscale.h"
#include "attachments/gallery.h"
#include "attachments/image_size/image_size.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "sync/sync_fixture.cpp"  // NOLINT(bugprone-suspicious-include): the tests' profile database

namespace {

namespace fs = std::filesystem;
using namespace torvelle;
using attachment_text::DocumentKind;

// BM_SpawnOnly receives the addresses of these two paths when the benchmarks are registered, so
// they have to remain objects that live as long as the program.
const fs::path kExtract = fs::path(TORVELLE_BINARY_DIR) / "torvelle-extract";
const fs::path kHeadless = fs::path(TORVELLE_BINARY_DIR) / "torvelle-headless";

// About `bytes` of words in paragraphs.
std::string words(std::size_t bytes) {
  static const char* kWords[] = {"faktura", "zamówienie", "dostawa", "termin", "płatność", "umowa", "klient"};
  std::string out;
  // A fixed seed gives the same text on every run, so document sizes and timings can be compared.
  std::uint32_t x = 7;
  while (out.size() < bytes) {
    // The multiplication wraps at 32 bits by design. The word comes from the top byte because the
    // low bits of such a generator repeat quickly: the lowest four go through all 16 values in a
    // cycle, so a newline follows the 7th word and then every 16th.
    x = x * 1664525u + 1013904223u;
    out += kWords[(x >> 24) % 7];
    out += (x & 0xF) == 0 ? "\n" : " ";
  }
  return out;
}

// Paragraphs of whole words, about 400 bytes each.
std::vector<std::string> paragraphs(const std::string& text) {
  // Starts with one empty paragraph so that back() is valid from the first word on.
  std::vector<std::string> out(1);
  std::size_t start = 0;
  while (start < text.size()) {
    // Cutting only at spaces and newlines keeps the multi-byte Polish letters whole, which a cut
    // at a fixed byte count could split.
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    // The length is checked before a word is added, so a paragraph ends with the word that takes
    // it past 400 bytes and is never cut inside one.
    if (out.back().size() > 400) out.emplace_back();
    // The separator is copied along with its word. After the last word there may be none, and
    // substr then stops at the end of the text.
    out.back() += text.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

// `bytes` is the size of the source text and not of the file: markup adds to it, packing can
// shrink it, and the PDF case drops characters.
std::string document(DocumentKind kind, std::size_t bytes) {
  const std::string text = words(bytes);
  switch (kind) {
    case DocumentKind::Pdf: {
      std::vector<std::string> pages(1);
      // Lines go down the page from 780 in steps of 9 until y reaches 20 or less, which makes 85
      // lines of 90 bytes, the last at 24. A text of 200,000 bytes needs 2,223 lines and so fills
      // 27 pages.
      int y = 780;
      std::size_t at = 0;
      while (at < text.size()) {
        const std::string line = text.substr(at, 90);
        at += 90;
        std::string safe;
        for (char c : line) {
          // Parentheses and the backslash delimit and escape PDF strings, so leaving them in could
          // end the string early. Bytes above 127 go too, which also removes the halves of letters
          // split by the 90-byte cut.
          if (static_cast<unsigned char>(c) < 128 && c != '(' && c != ')' && c != '\\' && c != '\n') safe += c;
        }
        pages.back() += "BT /F1 8 Tf 20 " + std::to_string(y) + " Td (" + safe + ") Tj ET\n";
        y -= 9;
        if (y <= 20) {
          y = 780;
          pages.emplace_back();
        }
      }
      return test::pdf_with_pages(pages);
    }
    case DocumentKind::Docx: {
      std::string body;
      // The text goes in without escaping, which holds because words() produces only letters,
      // spaces and newlines. Word lists with & or < would break the XML.
      for (const auto& p : paragraphs(text)) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
      return test::docx(body);
    }
    case DocumentKind::Odt: {
      std::string body;
      for (const auto& p : paragraphs(text)) body += "<text:p>" + p + "</text:p>";
      return test::odt(body);
    }
    case DocumentKind::Text:
      return text;
  }
  return text;
}

void BM_Extract(benchmark::State& state, DocumentKind kind) {
  // The document is built once, before the loop, so only the extraction is timed.
  const std::string doc = document(kind, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = attachment_text::run_text_extractor({{"d", doc, kind}}, {kExtract, attachment_text::kChildTimeLimit});
    if (out.empty()) state.SkipWithError("no text");
    benchmark::DoNotOptimize(out);
  }
  // The rate counts the bytes of the finished file, so MB/s compares file sizes across the kinds
  // and not amounts of text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["doc_KiB"] = static_cast<double>(doc.size()) / 1024.0;
}
// Real time is needed because the work happens in a child process, whose processor time is not
// part of this process's own.
BENCHMARK_CAPTURE(BM_Extract, pdf, DocumentKind::Pdf)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, docx, DocumentKind::Docx)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, odt, DocumentKind::Odt)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One child that gets a document it cannot read: the cost of a spawn and its reaping.
void BM_SpawnOnly(benchmark::State& state, const fs::path* exe) {
  for (auto _ : state) {
    auto out = attachment_text::run_text_extractor({{"x", "x", DocumentKind::Pdf}}, {*exe, attachment_text::kChildTimeLimit});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_SpawnOnly, extractor, &kExtract)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpawnOnly, headless, &kHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the sync does per new message with attachments: three 200 KB documents.
void BM_IndexMessages(benchmark::State& state) {
  // The argument switches extraction: 1 is on and 0 is off, where the same message still goes
  // through the same call.
  const bool on = state.range(0) != 0;
  const int messages = 20;
  // Builds one MIME part. The base64 text is cut into lines of 76 characters, the longest MIME
  // allows, and the closing CRLF puts the next boundary at the start of its own line.
  auto attach = [](const std::string& name, const std::string& type, const std::string& bytes) {
    std::string b = base64_encode(bytes), lines;
    for (std::size_t i = 0; i < b.size(); i += 76) lines += b.substr(i, 76) + "\r\n";
    return "--b\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines;
  };
  // The DOCX and ODT parts are declared as application/octet-stream, so their content type does
  // not tell what they are; the file name and the bytes do.
  const std::string raw = "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                          "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n" +
                          attach("a.pdf", "application/pdf", document(DocumentKind::Pdf, 200'000)) +
                          attach("b.docx", "application/octet-stream", document(DocumentKind::Docx, 200'000)) +
                          attach("c.odt", "application/octet-stream", document(DocumentKind::Odt, 200'000)) + "--b--\r\n";
  // index_attachment_texts() takes no path to the extractor, so the default has to be set before
  // the first call.
  attachment_text::set_default_extractor_executable(kExtract);
  for (auto _ : state) {
    for (int i = 0; i < messages; ++i) benchmark::DoNotOptimize(attachment_text::index_attachment_texts(raw, on));
  }
  // One iteration handles 20 messages, so the item rate is in messages and not in iterations.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * messages);
  state.counters["message_KiB"] = static_cast<double>(raw.size()) / 1024.0;
}
BENCHMARK(BM_IndexMessages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- pictures ---------------------------------------------------------------------------------

double rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

image_size::Picture synthetic(std::uint32_t w, std::uint32_t h, int channels, int depth) {
  image_size::Picture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.depth = depth;
  // Widening to size_t first keeps the product from wrapping at 32 bits. Samples take 16 bits each
  // even at depth 8.
  p.samples.resize(std::size_t{w} * h * static_cast<std::size_t>(channels));
  const std::uint32_t max = depth == 16 ? 65535 : 255;
  std::uint32_t x = 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t i = 0; i < w; ++i) {
      std::uint16_t* px = p.samples.data() + (std::size_t{y} * w + i) * static_cast<std::size_t>(channels);
      x = x * 1664525u + 1013904223u;
      // A diagonal gradient plus noise of 0 to 15, with the modulo keeping the sum in range: at
      // depth 8 a value of 254 plus 15 wraps to 13. The product is 32-bit: for 4000 x 3000 at 16
      // bits with three channels it reaches about 983 million, so it fits, but much larger
      // pictures could overflow it.
      for (int c = 0; c < channels; ++c) px[c] = static_cast<std::uint16_t>(((i * (c + 1) + y) * max / (w + h) + (x >> 28)) % (max + 1));
      // Replaces the fourth sample with an alpha slightly below full, 252 to 255 at depth 8, so
      // the channel is not one constant value.
      if (channels == 4) px[3] = static_cast<std::uint16_t>(max - (x >> 30));
    }
  }
  return p;
}

void BM_Downscale(benchmark::State& state, const std::string& mime, int channels, int depth, const char* preset) {
  std::optional<std::string> bytes;
  {
    // The block frees the raw samples, 72 MB for three channels, before anything is timed or the
    // resident size is read.
    const auto pic = synthetic(4000, 3000, channels, depth);
    bytes = mime == "image/jpeg" ? image_size::encode_jpeg(pic) : image_size::encode_png(pic);
  }
  if (!bytes) {
    state.SkipWithError("no input picture");
    return;
  }
  const std::string html = "<img data-size=\"" + std::string(preset) + "\" src=\"data:" + mime + ";base64," +
                           base64_encode(*bytes) + "\">";
  for (auto _ : state) benchmark::DoNotOptimize(attachments::downscale_inline_images(html));
  // Peak memory of one call, in a child: its peak less the resident size it started with.
  malloc_trim(0);
  // Read after malloc_trim has handed freed heap pages back to the system; otherwise leftovers
  // from the loop would count as part of the starting size and hide some of the growth.
  const double before = rss_kib();
  const pid_t child = fork();
  // The child leaves through _exit so that it neither runs the parent's exit handlers nor flushes
  // output buffers it inherited, which would print them twice.
  if (child == 0) {
    benchmark::DoNotOptimize(attachments::downscale_inline_images(html));
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of all
  // children so far. On Linux ru_maxrss is in KiB, the unit of rss_kib().
  wait4(child, &status, 0, &usage);
  state.counters["peak_extra_MiB"] = (static_cast<double>(usage.ru_maxrss) - before) / 1024.0;
  state.counters["input_MiB"] = static_cast<double>(bytes->size()) / (1024.0 * 1024.0);
}
BENCHMARK_CAPTURE(BM_Downscale, jpeg_small_640, std::string("image/jpeg"), 3, 8, "small")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Downscale, jpeg_large_1600, std::string("image/jpeg"), 3, 8, "large")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Downscale, png_rgba_12mp_1600, std::string("image/png"), 4, 8, "large")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Downscale, png_16bit_1600, std::string("image/png"), 3, 16, "large")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- gallery ----------------------------------------------------------------------------------

struct GalleryProfile {
  // The profiles object is built from the directory and the registry, so it is declared after them
  // and destroyed before them.
  sync::fixture::SyncDb db;
  test::TempDir data{"torvelle-bench-gallery"};
  profiles::Registry reg;
  std::unique_ptr<profiles::Profiles> profiles;

  GalleryProfile() {
    reg.active = "default";
    profiles = std::make_unique<profiles::Profiles>(data.path(), nullptr, reg);
    profiles->locked = false;
    db.add_account(1);
    std::vector<std::int64_t> folders;
    for (int f = 0; f < 10; ++f) folders.push_back(db.add_folder(1, "F" + std::to_string(f)));
    auto g = db.lock();
    (void)store::execute(g.conn(), "BEGIN");
    // Prepared once and reused for all rows, inside a single transaction, which spares a parse and
    // a commit per message.
    auto st = g.conn().prepare(
        "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, preview, "
        "body_text, body_html, attachments, has_attachments) VALUES (?1, ?2, ?3, 'subject', 'Name', ?4, '', ?5, '', "
        "?6, '', ?7, 1)");
    const std::string body = words(3000);
    static const char* kNames[] = {"faktura.pdf", "zdjecie.jpg", "tabela.xlsx", "archiwum.zip", "skan.png"};
    static const char* kMimes[] = {"application/pdf", "image/jpeg", "application/vnd.ms-excel", "application/zip",
                                   "image/png"};
    // 100,000 messages with two attachments each make the 200,000 rows that BM_GalleryPage reports
    // as a constant.
    for (int i = 0; i < 100'000; ++i) {
      Json list = Json::array();
      for (int a = 0; a < 2; ++a) {
        // The step of 3 gives the two attachments of a message different kinds: message 0 gets
        // faktura.pdf and archiwum.zip, message 2 gets tabela.xlsx and faktura.pdf. Each of the
        // five names ends up on 40,000 rows.
        const int k = (i + a * 3) % 5;
        list.push_back({{"name", std::to_string(i) + "-" + kNames[k]}, {"size", 20'000 + (i * 37 + a) % 500'000},
                        {"mime", kMimes[k]}});
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes before bind_all.
      st->reset();
      // Each folder gets 10,000 messages and each of the 500 senders 200. Dates are one second
      // apart, so no two messages tie when sorted by date.
      st->bind_all(folders[static_cast<std::size_t>(i % 10)], i + 1, "<m" + std::to_string(i) + "@x>",
                   "s" + std::to_string(i % 500) + "@example.com", 1'600'000'000 + i, body, list.dump());
      (void)st->run();
    }
    (void)store::execute(g.conn(), "COMMIT");
  }
};

// Filled on the first call and shared by the gallery benchmarks. BM_GalleryPage calls it before
// its loop, so filling the tables is not timed.
GalleryProfile& gallery_profile() {
  static GalleryProfile p;
  return p;
}

void BM_GalleryPage(benchmark::State& state, const char* query) {
  auto& p = gallery_profile();
  const Json q = Json::parse(query);
  for (auto _ : state) {
    auto page = gallery::gallery_list(p.db.store(), *p.profiles, q);
    if (!page.ok()) state.SkipWithError(page.error().text().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = 200'000;
}
BENCHMARK_CAPTURE(BM_GalleryPage, all, R"({"scope": {"kind": "all"}})")->Unit(benchmark::kMillisecond)->UseRealTime();
// The JPEG and PNG names make up two fifths of the rows, 80,000, so the offset of 50,000 still
// lands inside the list and measures a page deep in it.
BENCHMARK_CAPTURE(BM_GalleryPage, images, R"({"scope": {"kind": "all"}, "kinds": ["image"], "offset": 50000})")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GalleryPage, search, R"({"scope": {"kind": "all"}, "search": "99-faktura"})")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GalleryPage, by_name, R"({"scope": {"kind": "all"}, "sort": "name", "limit": 200})")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Sender s7 has 200 messages and so 400 attachments, a small share of the table compared with the
// other scopes.
BENCHMARK_CAPTURE(BM_GalleryPage, person, R"({"scope": {"kind": "person", "address": "s7@example.com"}})")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
