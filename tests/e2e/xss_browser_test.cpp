// The display cleaner's output in a real browser: every vector of tests/data/xss, cleaned with
// remote pictures off and on, is opened in Debian's Chromium with scripts on and no CSP (the
// frame's sandbox and policy are left out on purpose, so only the cleaning is judged). Every host
// name resolves to a local HTTP stub, so nothing leaves the machine and the stub sees what the
// page would have loaded; alert, confirm and prompt report to the stub (ui/e2e/xss.mjs). No
// vector may report, and with remote pictures off no vector may ask for an absolute URL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "html/mail_sanitize.h"
#include "lib/json_fwd.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

const std::filesystem::path kXssSource = TORVELLE_SOURCE_DIR;

std::filesystem::path node_on_path() {
  const char* path = std::getenv("PATH");
  std::stringstream rest(path ? path : "");
  for (std::string dir; std::getline(rest, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / "node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> vectors_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  const std::string sep = "\n#----\n";
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    const std::size_t next = all.find(sep, pos);
    out.push_back(all.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  return out;
}

struct Page {
  std::string where;  // file, mode and vector, for failure messages
  bool remote = false;
  std::string html;
};

TEST(FrontEndBrowser, CleanedXssVectorsStayInert) {
  const char* browser = std::getenv("CHROMIUM");
  const std::filesystem::path chromium = browser ? browser : "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "no Chromium at " << chromium;
  if (!std::filesystem::exists(kXssSource / "ui/node_modules/playwright-core"))
    GTEST_SKIP() << "the front end's packages are not installed (scripts/build-ui.sh)";
  const auto node = node_on_path();
  if (node.empty()) GTEST_SKIP() << "no node on PATH";

  std::vector<Page> pages;
  for (const auto& entry : std::filesystem::directory_iterator(kXssSource / "tests/data/xss")) {
    for (const std::string& vector : vectors_of(entry.path())) {
      for (bool remote : {false, true}) {
        const std::string where = entry.path().filename().string() + (remote ? " (remote on) " : " (remote off) ") + vector;
        pages.push_back({where, remote,
                         "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" +
                             html::sanitize_html(vector, remote).clean_html + "</body></html>"});
      }
    }
  }
  ASSERT_GT(pages.size(), 200u);

  // The stub: /v/<n> is page n; a beacon to /report/<n>?what=... a dialog that page opened;
  // anything else (a load under any host name) is answered empty.
  std::mutex m;
  std::vector<std::string> reports;
  httplib::Server stub;
  stub.Get(R"(/v/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.matches[1]);
    if (n >= pages.size()) {
      res.status = 404;
      return;
    }
    res.set_content(pages[n].html, "text/html; charset=utf-8");
  });
  stub.Post(R"(/report/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    const std::size_t n = std::stoul(req.matches[1]);
    reports.push_back((n < pages.size() ? pages[n].where : "?") + ": " + req.get_param_value("what"));
    res.status = 204;
  });
  stub.set_error_handler([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const int port = stub.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { stub.listen_after_bind(); });
  // Asleep between looks: a spin would take the CPU from the thread it waits for.
  while (!stub.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  TempDir dir("torvelle-xss-browser");
  Json manifest = Json::array();
  for (std::size_t i = 0; i < pages.size(); ++i) manifest.push_back({{"page", i}, {"remote", pages[i].remote}});
  std::ofstream(dir / "pages.json") << manifest.dump();
  EnvVars env = {{"TORVELLE_XSS_STUB", "http://127.0.0.1:" + std::to_string(port)},
                 {"TORVELLE_XSS_PAGES", (dir / "pages.json").string()},
                 {"CHROMIUM", chromium.string()}};
  auto run = run_command({node.string(), (kXssSource / "ui/e2e/xss.mjs").string()}, {}, env, std::chrono::minutes(4));
  stub.stop();
  serving.join();
  ASSERT_TRUE(run) << error_display(run.error());
  ASSERT_EQ(run->exit_code, 0) << run->out << "\n" << run->err;

  // One line per page: {"page": n, "dialogs": k, "requests": [absolute URLs the page asked for]}.
  std::size_t seen = 0;
  std::stringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("page")) continue;
    ++seen;
    const Page& p = pages.at(j["page"].get<std::size_t>());
    EXPECT_EQ(j["dialogs"], 0) << p.where;
    if (!p.remote) {
      EXPECT_TRUE(j["requests"].empty()) << p.where << "\nasked for " << j["requests"].dump();
    }
  }
  EXPECT_EQ(seen, pages.size()) << run->err;
  EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
}  // namespace torvelle::test
