// The extraction child and its parent: the real executables on made documents, and stand-in
// children (shell scripts) for the process cases a reader cannot be made to show on purpose:
// hangs, crashes, early ends, leaked descriptors.
#include "attachment_text/extractor.h"
#include "app/child_mode.h"
#include "attachment_text/frames.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/documents.h"
#include "support/temp_dir.h"

namespace torvelle::attachment_text {
namespace {

namespace fs = std::filesystem;

const fs::path kExtract = fs::path(TORVELLE_BINARY_DIR) / "torvelle-extract";
const fs::path kHeadless = fs::path(TORVELLE_BINARY_DIR) / "torvelle-headless";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

struct ChildRun {
  int exit_code = -1;
  std::string out;
};

// Runs the executable as the parent would, through the shell, with the document on stdin.
ChildRun run_child(const fs::path& exe, const std::string& args, const std::string& input, const test::TempDir& dir) {
  write_file(dir / "in", input);
  const std::string cmd =
      exe.string() + " " + args + " < " + (dir / "in").string() + " > " + (dir / "out").string() + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out")};
}

fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ExtractChild, BothExecutablesAnswerTheSwitch) {
  test::TempDir dir;
  const std::string pdf = test::pdf_text("Hello PDF");
  const std::string doc = test::docx("<w:p><w:r><w:t>Doc text</w:t></w:r></w:p>");
  const std::string odt = test::odt("<text:p>Odt text</text:p>");
  struct Case {
    const char* args;
    const std::string* input;
    std::string out;
  };
  const std::string text_input = "  plain \r\n";
  const Case cases[] = {
      {"--quillmar-extract-text pdf", &pdf, "Hello PDF"},
      {"--quillmar-extract-text docx", &doc, "Doc text"},
      {"--quillmar-extract-text odt", &odt, "Odt text"},
      {"--quillmar-extract-text text", &text_input, "plain"},
      {"--quillmar-extract-text pdf extra ignored", &pdf, "Hello PDF"},
      {"--quillmar-extract-text PDF", &pdf, ""},
      {"--quillmar-extract-text xls", &pdf, ""},
      {"--quillmar-extract-text", &pdf, ""},
      {"--quillmar-extract-text docx", &pdf, ""},
  };
  for (const fs::path& exe : {kExtract, kHeadless}) {
    for (const auto& c : cases) {
      const ChildRun r = run_child(exe, c.args, *c.input, dir);
      EXPECT_EQ(r.exit_code, 0) << exe << " " << c.args;
      EXPECT_EQ(r.out, c.out) << exe << " " << c.args;
    }
  }
}

// The batch framing as the child speaks it: each request answered in turn, an unknown kind with
// an empty answer, and a request cut short ending the child after the whole answers.
TEST(ExtractChild, BatchAnswersEachRequestInTurn) {
  test::TempDir dir;
  auto request = [](std::string_view word, const std::string& doc) { return request_head(word, doc.size()) + doc; };
  auto answer = [](std::optional<std::string> text) {
    return answer_head(text.has_value(), text ? text->size() : 0) + text.value_or("");
  };
  const std::string pdf = test::pdf_text("Hello PDF");
  const std::string input = request("pdf", pdf) + request("xls", pdf) + request("text", " plain \r\n") +
                            request("docx", "not a zip") + request("text", "").substr(0, 3);
  const std::string want = answer("Hello PDF") + answer(std::nullopt) + answer("plain") + answer(std::nullopt);
  for (const fs::path& exe : {kExtract, kHeadless}) {
    const ChildRun r = run_child(exe, "--quillmar-extract-text batch", input, dir);
    EXPECT_EQ(r.exit_code, 0) << exe;
    EXPECT_EQ(r.out, want) << exe;
  }
}

TEST(ExtractChild, InputBeyondTheLimitGivesNoText) {
  test::TempDir dir;
  EXPECT_EQ(run_child(kExtract, "--quillmar-extract-text text", std::string(kMaxDocumentBytes + 1, 'a'), dir).out,
            "");
  EXPECT_EQ(run_child(kExtract, "--quillmar-extract-text text", std::string(kMaxDocumentBytes, 'a'), dir).out.size(),
            200'000u);
}

TEST(RunTextExtractor, BatchKeepsItemOrderAndDropsFailures) {
  std::vector<ExtractItem> items = {
      {"a.pdf", test::pdf_text("First"), DocumentKind::Pdf},
      {"broken.docx", "not a zip", DocumentKind::Docx},
      {"b.docx", test::docx("<w:p><w:r><w:t>Second</w:t></w:r></w:p>"), DocumentKind::Docx},
      {"notes.txt", "Third\n", DocumentKind::Text},
      {"c.odt", test::odt("<text:p>Fourth</text:p>"), DocumentKind::Odt},
  };
  const auto out = run_text_extractor(std::move(items));
  const std::vector<AttachmentText> want = {
      {"a.pdf", "First"}, {"b.docx", "Second"}, {"notes.txt", "Third"}, {"c.odt", "Fourth"}};
  EXPECT_EQ(out, want);
  EXPECT_TRUE(no_children_left());
}

TEST(RunTextExtractor, ChildThatHangsAfterItsTextIsKilledAndGivesNone) {
  test::TempDir dir;
  // The answer announces ten bytes and stops after five.
  const fs::path hang = script(dir, "hang", "printf '\\001\\000\\000\\000\\012early'\nexec sleep 30");
  ExtractorOptions options{hang, std::chrono::milliseconds(1000)};
  const auto start = std::chrono::steady_clock::now();
  const auto out = run_text_extractor({{"a.pdf", "%PDF", DocumentKind::Pdf}}, options);
  EXPECT_TRUE(out.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(no_children_left());
}

// One child reads the whole batch. A first child that answers the first document and then hangs
// or dies leaves the second without text; the third goes to a fresh child (the real extractor).
// The first child reads its whole request before it answers: one that answers unasked is replaced
// at once (another test), and one that died before the request was written would have the second
// document go to a fresh child, which on a loaded machine it did.
TEST(RunTextExtractor, ChildLostOnADocumentLeavesTheOthersToAFreshOne) {
  struct Case {
    const char* name;
    const char* first_child;  // empty: every start is the real extractor
    std::vector<AttachmentText> want;
    int starts;
  };
  const Case cases[] = {
      {"healthy", "", {{"1.pdf", "One"}, {"2.docx", "Two"}, {"3.odt", "Three"}}, 1},
      {"hangs on the second", "printf '\\001\\000\\000\\000\\003One'\nexec sleep 30",
       {{"1.pdf", "One"}, {"3.odt", "Three"}}, 2},
      {"dies on the second", "printf '\\001\\000\\000\\000\\003One'\nkill -KILL $$",
       {{"1.pdf", "One"}, {"3.odt", "Three"}}, 2},
  };
  const std::string first_pdf = test::pdf_text("One");
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string starts = (dir / "starts").string();
    std::string body = "echo x >> " + starts + "\n";
    if (*c.first_child)
      body += "if [ \"$(wc -l < " + starts + ")\" -eq 1 ]; then\nhead -c " + std::to_string(8 + first_pdf.size()) +
              " > /dev/null\n" + c.first_child + "\nfi\n";
    body += "exec " + kExtract.string() + " \"$@\"";
    const fs::path sel = script(dir, "sel", body);
    ExtractorOptions options{sel, std::chrono::milliseconds(3000)};
    const auto out = run_text_extractor({{"1.pdf", first_pdf, DocumentKind::Pdf},
                                         {"2.docx", test::docx("<w:p><w:r><w:t>Two</w:t></w:r></w:p>"),
                                          DocumentKind::Docx},
                                         {"3.odt", test::odt("<text:p>Three</text:p>"), DocumentKind::Odt}},
                                        options);
    EXPECT_EQ(out, c.want) << c.name;
    std::istringstream lines(read_file(dir / "starts"));
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), c.starts) << c.name;
    EXPECT_TRUE(no_children_left()) << c.name;
  }
}

// The time limit is each document's own: four documents that take 0.8 s each in one child all
// answer under a limit of 2 s, where a limit on the whole batch (3.2 s) would cut the third. The
// margin of 1.2 s per document leaves room for a loaded machine. Each request here is 12 bytes
// (8 of framing, "abcd").
TEST(RunTextExtractor, TimeLimitCountsPerDocument) {
  test::TempDir dir;
  const fs::path slow = script(dir, "slow",
                               "while [ \"$(head -c 12 | wc -c)\" -eq 12 ]; do\nsleep 0.8\n"
                               "printf '\\001\\000\\000\\000\\002ok'\ndone");
  std::vector<ExtractItem> docs;
  std::vector<AttachmentText> want;
  for (const char* name : {"1.pdf", "2.pdf", "3.pdf", "4.pdf"}) {
    docs.push_back({name, "abcd", DocumentKind::Pdf});
    want.push_back({name, "ok"});
  }
  const auto out = run_text_extractor(docs, {slow, std::chrono::milliseconds(2000)});
  EXPECT_EQ(out, want);
  EXPECT_TRUE(no_children_left());
}

TEST(RunTextExtractor, FailedChildrenGiveNoText) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"ends without an answer", "exit 3"},
      {"answer that is no frame", "printf 'text'\nexit 0"},
      {"killed by a signal mid-answer", "printf '\\001\\000\\000\\000\\011text'\nkill -SEGV $$"},
      {"answer beyond the output limit", "printf '\\001\\377\\377\\377\\377text'\nexit 0"},
      {"unknown answer flag", "printf '\\002\\000\\000\\000\\004text'\nexit 0"},
      {"not started", ""},
  };
  for (const auto& c : cases) {
    fs::path exe = c.body.empty() ? dir / "missing" : script(dir, "s", c.body);
    const auto out = run_text_extractor({{"x.pdf", "%PDF", DocumentKind::Pdf}}, {exe, kChildTimeLimit});
    EXPECT_TRUE(out.empty()) << c.name;
  }
  EXPECT_TRUE(no_children_left());
}

TEST(RunTextExtractor, WriterSurvivesAChildThatEndsWithoutReading) {
  test::TempDir dir;
  const fs::path quick = script(dir, "quick", "printf '\\001\\000\\000\\000\\004done'\nexit 0");
  // Far more than a pipe holds: the writer meets a broken pipe and must not end the process.
  const auto out =
      run_text_extractor({{"big.pdf", std::string(8 << 20, 'x'), DocumentKind::Pdf}}, {quick, kChildTimeLimit});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "done");
}

TEST(RunTextExtractor, ChildInheritsNoOtherDescriptor) {
  test::TempDir dir;
  const int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a careless library
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  // The list is padded to the 64 bytes its answer announces.
  const fs::path list = script(
      dir, "fds", "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\nprintf '\\001\\000\\000\\000\\100%-64.64s' \"$fds\"");
  const auto out = run_text_extractor({{"x.pdf", "data", DocumentKind::Pdf}}, {list, kChildTimeLimit});
  ::close(57);
  ::close(fd);
  ASSERT_EQ(out.size(), 1u);
  std::istringstream words(out[0].text);
  std::string w;
  while (words >> w) EXPECT_NE(w, "57") << out[0].text;
}

// A kept extractor hands the documents of later calls to the child the first call started. A
// child that died or spoke unasked while idle is replaced before it gets a document, so the
// document of the next call still gets its text; one that has read its share of documents is
// replaced too. The stand-in records each start and its pid, then becomes the real extractor.
TEST(KeptExtractor, LaterCallsReuseTheChildAndAnIdleLossCostsNoDocument) {
  test::TempDir dir;
  const std::string starts = (dir / "starts").string();
  const fs::path sel = script(dir, "sel", "echo $$ >> " + starts + "\nexec " + kExtract.string() + " \"$@\"");
  auto start_pids = [&] {
    std::vector<pid_t> pids;
    std::istringstream in(read_file(starts));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  };
  auto one_pdf = [](const std::string& text) {
    std::vector<ExtractItem> items;
    items.push_back({"a.pdf", test::pdf_text(text), DocumentKind::Pdf});
    return items;
  };
  {
    KeptExtractor kept({sel, std::chrono::milliseconds(5000)});
    EXPECT_EQ(kept.run(one_pdf("One")), (std::vector<AttachmentText>{{"a.pdf", "One"}}));
    EXPECT_EQ(kept.run(one_pdf("Two")), (std::vector<AttachmentText>{{"a.pdf", "Two"}}));
    ASSERT_EQ(start_pids().size(), 1u);

    ::kill(start_pids()[0], SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(kept.run(one_pdf("Three")), (std::vector<AttachmentText>{{"a.pdf", "Three"}}));
    EXPECT_EQ(start_pids().size(), 2u);

    std::vector<ExtractItem> many;
    for (std::size_t k = 0; k < kKeptChildDocuments; ++k) {
      many.push_back({std::to_string(k) + ".pdf", "%PDF-1.4 nothing", DocumentKind::Pdf});
    }
    many.push_back({"last.pdf", test::pdf_text("Last"), DocumentKind::Pdf});
    EXPECT_EQ(kept.run(std::move(many)), (std::vector<AttachmentText>{{"last.pdf", "Last"}}));
    EXPECT_EQ(start_pids().size(), 3u);  // the second child had read its share before "Last"
  }
  EXPECT_TRUE(no_children_left());
}

// A child that writes while idle would answer the next document with stale bytes: it is ended.
TEST(KeptExtractor, ChildThatSpeaksUnaskedIsReplaced) {
  test::TempDir dir;
  const std::string starts = (dir / "starts").string();
  const fs::path spoke = dir / "spoke";
  // The first child answers its document, then sends an answer nobody asked for, says so in a
  // file and waits.
  const fs::path sel = script(dir, "sel",
                              "echo x >> " + starts + "\nif [ \"$(wc -l < " + starts +
                                  ")\" -eq 1 ]; then\nhead -c 12 > /dev/null\n"
                                  "printf '\\001\\000\\000\\000\\002ok'\nsleep 0.2\n"
                                  "printf '\\001\\000\\000\\000\\005stale'\n: > " + spoke.string() +
                                  "\nexec sleep 30\nfi\n"
                                  "exec " + kExtract.string() + " \"$@\"");
  {
    KeptExtractor kept({sel, std::chrono::milliseconds(5000)});
    EXPECT_EQ(kept.run({{"1.pdf", "abcd", DocumentKind::Pdf}}), (std::vector<AttachmentText>{{"1.pdf", "ok"}}));
    // The next batch starts once the unasked answer is in the pipe (a fixed pause was too short on
    // a loaded machine, and the answer then came while the next document was being read).
    for (int i = 0; i < 200 && !fs::exists(spoke); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(spoke));
    EXPECT_EQ(kept.run({{"2.pdf", test::pdf_text("Fresh"), DocumentKind::Pdf}}),
              (std::vector<AttachmentText>{{"2.pdf", "Fresh"}}));
  }
  std::istringstream lines(read_file(dir / "starts"));
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), 2);
  EXPECT_TRUE(no_children_left());
}

// The child caps its address space at 2 GiB and writes no core file (checked in a fork, since the
// limits are for the rest of the process's life).
// The size field of /proc/self/statm, read without allocating.
unsigned long mapped_pages() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  char buf[64] = {};
  const ssize_t n = fd < 0 ? 0 : ::read(fd, buf, sizeof buf - 1);
  if (fd >= 0) ::close(fd);
  return n > 0 ? std::strtoul(buf, nullptr, 10) : 0;
}

TEST(ExtractChild, LimitsItsOwnResources) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The cap counts from what the process has mapped already (a loaded library's reservations
    // must not eat the readers' share).
    const rlim_t mapped = rlim_t{mapped_pages()} * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    app::limit_child_resources();
    rlimit as{}, core{};
    ::getrlimit(RLIMIT_AS, &as);
    ::getrlimit(RLIMIT_CORE, &core);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool ok = core.rlim_cur == 0;
#else
    const bool ok = core.rlim_cur == 0 && as.rlim_max == as.rlim_cur && as.rlim_cur >= mapped + (rlim_t{2} << 30) &&
                    as.rlim_cur <= mapped + (rlim_t{2} << 30) + (rlim_t{16} << 20);
#endif
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(MaliciousDocuments, PdfsEndInTheirChild) {
  const std::string good = test::pdf_text("Fine");
  const std::string truncated = good.substr(0, good.size() / 2);
  // The xref's /Prev names the xref itself.
  std::string cyclic = good;
  const std::size_t trailer = cyclic.find("/Root 1 0 R");
  const std::size_t startxref = cyclic.rfind("startxref\n");
  const std::string xref_at = cyclic.substr(startxref + 10, cyclic.find('\n', startxref + 10) - startxref - 10);
  cyclic.insert(trailer, "/Prev " + xref_at + " ");
  // A content stream that inflates to a gigabyte.
  auto [zeros, crc] = test::deflate_zeros(1ull << 30);
  (void)crc;
  std::string zlib_stream = std::string("\x78\x01", 2) + zeros + std::string(4, '\0');
  std::string bomb = test::pdf_with_content("BT ET");
  {
    const std::string stream_head = "<< /Length 5 >>\nstream\nBT ET\nendstream";
    const std::size_t at = bomb.find(stream_head);
    ASSERT_NE(at, std::string::npos);
    bomb = test::pdf_with_content("BT ET");
    bomb.replace(at, stream_head.size(),
                 "<< /Length " + std::to_string(zlib_stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
                     zlib_stream + "\nendstream");
  }
  const long before = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto out = run_text_extractor({{"truncated.pdf", truncated, DocumentKind::Pdf},
                                       {"cyclic.pdf", cyclic, DocumentKind::Pdf},
                                       {"bomb.pdf", bomb, DocumentKind::Pdf}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * 21));
  for (const auto& t : out) EXPECT_LE(t.text.size(), 800'000u) << t.name;
  EXPECT_TRUE(no_children_left());
  // The parent's memory stays flat: what it holds beyond the documents is small.
  EXPECT_LT(max_rss_kib() - before, 64 * 1024);
}

}  // namespace
}  // namespace torvelle::attachment_text

namespace torvelle::attachment_text {
namespace {

// The document cases through the child in one batch: the same readers, in the process the
// program really uses for them.
TEST(ExtractChild, DocumentCasesThroughTheChild) {
  auto [forty, crc40] = test::deflate_zeros(40u << 20);
  test::ZipEntry big{"word/document.xml", "", true, 40u << 20};
  big.raw_deflate = forty;
  big.real_crc = crc40;
  struct Case {
    const char* name;
    DocumentKind kind;
    std::string doc;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"runs", DocumentKind::Docx, test::docx("<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>"), "Hello"},
      {"tab", DocumentKind::Docx, test::docx("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"), "a b"},
      {"empty paragraph", DocumentKind::Docx,
       test::docx("<w:p><w:r><w:t>First</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>Second</w:t></w:r></w:p>"),
       "First\n\nSecond"},
      {"instrText only", DocumentKind::Docx, test::docx("<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"),
       std::nullopt},
      {"tab stops", DocumentKind::Docx,
       test::docx("<w:p><w:pPr><w:tabs><w:tab w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>Word</w:t></w:r></w:p>"),
       "Word"},
      {"strict namespace", DocumentKind::Docx,
       test::make_zip({{"word/document.xml",
                        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p>"
                        "<w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>"}}),
       std::nullopt},
      {"declared 40 MiB", DocumentKind::Docx, test::make_zip({big}), std::nullopt},
      {"member name case", DocumentKind::Docx,
       test::make_zip({{"word/Document.xml", test::docx_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}}), std::nullopt},
      {"odt space count", DocumentKind::Odt, test::odt("<text:p>a<text:s text:c=\"5\"/>b</text:p>"), "a b"},
      {"odt heading", DocumentKind::Odt, test::odt("<text:h>Title</text:h><text:p>Body</text:p>"), "Title\nBody"},
      {"pdf", DocumentKind::Pdf, test::pdf_text("Hello PDF"), "Hello PDF"},
  };
  std::vector<ExtractItem> items;
  for (const auto& c : cases) items.push_back({c.name, c.doc, c.kind});
  const auto out = run_text_extractor(std::move(items));
  std::map<std::string, std::string> got;
  for (const auto& t : out) got[t.name] = t.text;
  for (const auto& c : cases) {
    auto it = got.find(c.name);
    EXPECT_EQ(it == got.end() ? std::optional<std::string>() : std::optional<std::string>(it->second), c.out)
        << c.name;
  }
}

}  // namespace
}  // namespace torvelle::attachment_text
