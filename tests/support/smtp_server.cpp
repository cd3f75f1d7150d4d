/*
 * Runs an SMTP server in a Python child process and reads back what clients sent it. The
 * constructor writes the script, any certificate and a JSON config into a temporary directory,
 * starts the child and waits for the line that names its port. After that the two sides share only
 * files: the child appends commands and stores messages, and the accessors read them afresh on
 * each call, so a result is a snapshot that may grow while a client is still talking.
 */
#include "support/smtp_server.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/test_certs.h"

namespace torvelle::test {
namespace {

namespace fs = std::filesystem;

// Debian's interpreter: the one python3-aiosmtpd is installed for, whatever python3 is on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// The server: aiosmtpd's SMTP protocol on an asyncio loop, bound to a port of the kernel's
// choice (no race with other tests), which it reports on stdout once it listens. A message is
// stored as NNNNNN.eml plus NNNNNN.json, the JSON last and renamed into place, so a reader that
// finds the JSON finds the whole message.
constexpr const char* kServerScript = R"PY(
import asyncio, json, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

with open(sys.argv[1]) as f:
    cfg = json.load(f)
out_dir = cfg["messages"]
security = cfg["security"]
login = cfg.get("login")
refuse_rcpt = cfg.get("refuse_rcpt") or []
refuse_null_sender = cfg.get("refuse_null_sender", False)
close_in_data = cfg.get("close_in_data", False)
stall = cfg.get("stall", "")
auth_after_tls = cfg.get("auth_after_starttls", False)
mechanisms = cfg.get("mechanisms") or ["PLAIN", "LOGIN"]
commands_file = cfg["commands"]


def record(line):
    # One line per command as the client gave it; AUTH keeps its mechanism only, so no
    # credentials land in the log.
    with open(commands_file, "a") as f:
        f.write(line.replace("\n", " ") + "\n")

ctx = None
if security != "none":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cfg["cert"], cfg["key"])


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (login is not None and isinstance(auth_data, LoginPassword)
          and auth_data.login == login["user"].encode("utf-8")
          and auth_data.password == login["password"].encode("utf-8"))
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if login is None:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if refuse_null_sender and address in ("", "<>"):
            return "550 5.7.1 null sender refused here"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in refuse_rcpt:
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if stall == "quit":
            await asyncio.sleep(3600)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if stall == "data":
            await asyncio.sleep(3600)
        if cfg.get("refuse_data", False):
            return "554 5.6.0 message refused"
        self.count += 1
        base = os.path.join(out_dir, "%06d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        user = ""
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            user = session.auth_data.login.decode("utf-8", "replace")
        meta = {
            "mail_from": "" if envelope.mail_from == "<>" else envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "auth_user": user,
            "tls": session.ssl is not None or security == "tls",
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 2.0.0 OK stored"


handler = Handler()


class RecordingSMTP(SMTP):
    async def smtp_EHLO(self, arg):
        record("EHLO %s" % (arg or ""))
        await super().smtp_EHLO(arg)

    async def smtp_HELO(self, arg):
        record("HELO %s" % (arg or ""))
        await super().smtp_HELO(arg)

    async def smtp_STARTTLS(self, arg):
        record("STARTTLS")
        await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        record("AUTH %s" % ((arg or "").split(" ")[0]))
        await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        record("MAIL %s" % (arg or ""))
        await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        record("RCPT %s" % (arg or ""))
        await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        record("DATA")
        if close_in_data:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.read(16)
            self.transport.close()
            return
        await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        record("QUIT")
        if stall == "quit_drop":
            self.transport.close()
            return
        await super().smtp_QUIT(arg)


def factory():
    return RecordingSMTP(handler, hostname="localhost", enable_SMTPUTF8=True,
                tls_context=ctx if security == "starttls" else None,
                require_starttls=False,
                auth_required=login is not None, auth_require_tls=auth_after_tls,
                auth_exclude_mechanism=[m for m in ["PLAIN", "LOGIN"] if m not in mechanisms],
                authenticator=authenticator)


loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
server = loop.run_until_complete(loop.create_server(
    factory, host="127.0.0.1", port=0, ssl=ctx if security == "tls" else None))
sys.stdout.write("READY %d\n" % server.sockets[0].getsockname()[1])
sys.stdout.flush()
loop.run_forever()
)PY";

// The script compares these exact strings: "none" creates no TLS context, "starttls" hands the
// context to the SMTP protocol for a later upgrade, and "tls" puts it on the listening socket, so
// the handshake comes first.
const char* security_name(SmtpSecurity s) {
  switch (s) {
    case SmtpSecurity::None: return "none";
    case SmtpSecurity::StartTls: return "starttls";
    case SmtpSecurity::Tls: return "tls";
  }
  return "none";
}

}  // namespace

// Returns only once the server is listening, and throws std::runtime_error when it does not get
// that far.
SmtpServer::SmtpServer(SmtpOptions options) : options_(std::move(options)), dir_("torvelle-smtp") {
  const fs::path& d = dir_.path();
  // The script writes into this directory but never creates it.
  fs::create_directories(d / "messages");
  {
    // The inner scope closes the stream, so the whole script is on disk before Python opens it;
    // the config below is written the same way.
    std::ofstream script(d / "smtp_server.py");
    script << kServerScript;
  }
  nlohmann::json cfg = {{"messages", (d / "messages").string()}, {"security", security_name(options_.security)}};
  // The script loads the certificate and key for every mode but "none", so both entries must be
  // present then.
  if (options_.security != SmtpSecurity::None) {
    auto cert = issue_server_certificate(d, options_.certificate_names);
    cfg["cert"] = cert.cert.string();
    cfg["key"] = cert.key.string();
  }
  // Without this entry the script strips AUTH from the EHLO reply and requires no login. With it,
  // a client must authenticate before sending mail, and user and password are compared as UTF-8
  // bytes.
  if (options_.login) cfg["login"] = {{"user", options_.login->user}, {"password", options_.login->password}};
  cfg["commands"] = (d / "commands.log").string();
  // Addresses are matched exactly, and the 550 applies to that recipient alone; others in the same
  // transaction are still accepted.
  cfg["refuse_rcpt"] = options_.refuse_rcpt;
  cfg["refuse_null_sender"] = options_.refuse_null_sender;
  // The script answers DATA with 354, reads at most 16 bytes and closes the connection, so the
  // client loses its peer in mid-message.
  cfg["close_in_data"] = options_.close_in_data;
  // "data" holds back the reply after the whole message has arrived, "quit" holds back the 221,
  // each for an hour, and "quit_drop" closes the connection with no reply to QUIT. An empty string
  // means no stall.
  cfg["stall"] = options_.stall == SmtpStall::Data ? "data" : options_.stall == SmtpStall::Quit ? "quit"
                 : options_.stall == SmtpStall::QuitDrop                                          ? "quit_drop"
                                                                                                  : "";
  // The 554 comes after the message body, and nothing is stored, so messages() does not show the
  // attempt.
  cfg["refuse_data"] = options_.refuse_data;
  cfg["auth_after_starttls"] = options_.auth_after_starttls;
  // The script excludes whichever of PLAIN and LOGIN is not listed: {"LOGIN"} turns PLAIN off. An
  // empty list counts as unset and leaves both on.
  cfg["mechanisms"] = options_.mechanisms;
  {
    std::ofstream f(d / "config.json");
    f << cfg.dump();
  }

  // The final true gives stdout a pipe for the READY line, so server.log receives stderr only.
  auto proc = ServerProcess::start({kPython, "-u", (d / "smtp_server.py").string(), (d / "config.json").string()},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, d / "server.log", true);
  if (!proc) throw std::runtime_error("SMTP server did not start: " + error_debug(proc.error()));
  process_ = std::move(*proc);
  // The script prints this line after its socket is bound and listening, so clients can connect as
  // soon as the constructor returns.
  auto line = process_.read_stdout_line(std::chrono::seconds(20));
  // rfind with position 0 is a prefix test. A script that dies early, say on a failed import,
  // closes its stdout, which makes `line` an error; the traceback is then in server.log.
  if (!line || line->rfind("READY ", 0) != 0) {
    std::string why = line ? "unexpected output \"" + *line + "\"" : line.error().text();
    // Stopped first, so the child is no longer writing when log() reads its output for the
    // message.
    process_.stop();
    throw std::runtime_error("SMTP server did not start (" + why + "); output:\n" + log());
  }
  // "READY 40123" gives 40123: the prefix with its space is 6 characters, and a port number always
  // fits 16 bits.
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
}

// The child is stopped before any member is destroyed, the directory it writes to included.
SmtpServer::~SmtpServer() { process_.stop(); }

const fs::path& SmtpServer::ca_file() const { return test_ca_file(); }

// A command is recorded before it is handled, so an entry shows that the client sent it, not that
// the server accepted it. The list is empty while no command has arrived.
std::vector<std::string> SmtpServer::commands() const {
  std::vector<std::string> out;
  std::string text = read_file_or_empty(dir_.path() / "commands.log");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // Skips the line end, so the final newline adds no empty entry: for "QUIT\n" end is 4 and
    // start becomes 5, the size, which ends the loop.
    start = end + 1;
  }
  return out;
}

std::string SmtpServer::log() const { return read_file_or_empty(dir_.path() / "server.log"); }

std::vector<ReceivedMail> SmtpServer::messages() const {
  std::vector<fs::path> metas;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "messages", ec)) {
    // A file still being written is named like 000001.json.tmp; its extension is ".tmp", so it is
    // passed over.
    if (entry.path().extension() == ".json") metas.push_back(entry.path());
  }
  // Directory order is arbitrary. The zero-padded names sort in the order of storing, 000002
  // before 000010.
  std::sort(metas.begin(), metas.end());
  std::vector<ReceivedMail> out;
  for (const auto& meta_path : metas) {
    ReceivedMail m;
    try {
      auto meta = nlohmann::json::parse(read_file_or_empty(meta_path));
      // The script stores the null sender "<>" as an empty string.
      if (meta["mail_from"].is_string()) m.mail_from = meta["mail_from"].get<std::string>();
      for (const auto& r : meta["rcpt_tos"]) m.rcpt_tos.push_back(r.get<std::string>());
      m.auth_user = meta["auth_user"].get<std::string>();
      m.tls = meta["tls"].get<bool>();
    } catch (const nlohmann::json::exception& e) {
      // A missing key or a wrong type lands here too, since the library's exceptions share this
      // base; the new message names the file.
      throw std::runtime_error("SMTP fixture: unreadable " + meta_path.string() + ": " + e.what());
    }
    fs::path eml = meta_path;
    eml.replace_extension(".eml");
    // Holds the content as the server received it, written as raw bytes, so line ends can be
    // compared exactly.
    m.data = read_file_or_empty(eml);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace torvelle::test
