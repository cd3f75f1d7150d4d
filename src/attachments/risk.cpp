/*
 * Judges one attachment of a stored message by two tests: its size against the large limit and its
 * file name against a fixed list of extensions. attachment_risk_info loads the entry through
 * attachment_entry_get, derives the safe name first and tests that one, so the verdict is about
 * the same name the record carries. The megabyte helper supplies the figure for the confirmation
 * text.
 */
#include "attachments/risk.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "attachments/fetch.h"
#include "attachments/file_names.h"
#include "i18n/i18n.h"

namespace torvelle::attachments {
namespace {

// Entries are lower case and have no dot, because risky_file_name lower-cases the extension and
// compares whole strings; an entry with a capital would match nothing. The size is part of the
// type: too small does not compile, too large leaves empty entries at the end.
constexpr std::array<std::string_view, 96> kRiskyExtensions{
    "exe",        "msi",      "msp",      "mst",       "bat",     "cmd",      "com",       "scr",      "pif",
    "cpl",        "ps1",      "psm1",     "psd1",      "ps1xml",  "psc1",     "vbs",       "vbe",      "js",
    "jse",        "wsf",      "wsh",      "wsc",       "hta",     "jar",      "lnk",       "url",      "reg",
    "inf",        "scf",      "msc",      "gadget",    "application", "appref-ms", "appx", "appxbundle", "msix",
    "msixbundle", "dll",      "sys",      "drv",       "ocx",     "chm",      "iso",       "img",      "vhd",
    "vhdx",       "xll",      "docm",     "dotm",      "xlsm",    "xltm",     "xlam",      "pptm",     "potm",
    "ppam",       "sldm",     "app",      "command",   "tool",    "sh",       "bash",      "zsh",      "csh",
    "ksh",        "fish",     "pkg",      "mpkg",      "dmg",     "scpt",     "scptd",     "applescript", "workflow",
    "action",     "terminal", "webloc",   "inetloc",   "fileloc", "dylib",    "kext",      "prefpane", "osax",
    "py",         "pyc",      "pyw",      "pl",        "rb",      "php",      "lua",       "run",      "bin",
    "out",        "desktop",  "deb",      "rpm",       "appimage", "so",
};

}  // namespace

Json to_json(const AttachmentRisk& risk) {
  Json j = Json::object();
  j["name"] = risk.name;
  j["size"] = risk.size;
  j["large"] = risk.large;
  j["risky"] = risk.risky;
  return j;
}

// "Setup.EXE. " loses its last space and dot, gives "exe" and is risky, while "backup.tar.gz"
// gives only "gz" and is not. A name made of dots and spaces alone ends up empty and returns
// false.
bool risky_file_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kRiskyExtensions.begin(), kRiskyExtensions.end(), ext) != kRiskyExtensions.end();
}

Result<mime::Attachment> attachment_entry_get(store::Connection& conn, std::int64_t message_id, std::size_t index) {
  auto loc = TV_TRY(message_location_load(conn, message_id));
  if (index >= loc.attachments.size()) return msg_error("nie ma takiego załącznika", "no such attachment");
  return std::move(loc.attachments[index]);
}

Result<AttachmentRisk> attachment_risk_info(store::Connection& conn, std::int64_t message_id, std::size_t index) {
  auto entry = TV_TRY(attachment_entry_get(conn, message_id, index));
  AttachmentRisk r;
  r.name = safe_file_name(entry.name, entry.mime);
  r.size = entry.size;
  // Strictly above the limit: an attachment of exactly 52,428,800 bytes is not large.
  r.large = entry.size > kLargeDownloadBytes;
  r.risky = risky_file_name(r.name);
  return r;
}

std::uint64_t megabytes_rounded_up(std::uint64_t bytes) {
  // The remainder is tested separately because adding 1,048,575 before dividing could overflow
  // near the top of the range. 52,428,801 bytes give 50 + 1 = 51.
  return bytes / 1'048'576 + (bytes % 1'048'576 ? 1 : 0);
}

AppError download_confirm_error(std::uint64_t bytes) {
  const auto mb = static_cast<unsigned long long>(megabytes_rounded_up(bytes));
  return AppError::msg(i18n::trf("Załącznik ma około {} MB: potwierdź pobranie.",
                                 "The attachment is about {} MB: confirm the download.", {mb}));
}

}  // namespace torvelle::attachments
