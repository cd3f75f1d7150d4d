/*
 * Translates levels to and from their setting text, builds the item that stands for left-out ones,
 * and passes batches to the outlet the application carries. The text table is indexed by the
 * numeric level in both directions, and a batch for the process application goes through the App
 * overload.
 */
#include "lib/notify.h"

#include <utility>

#include "i18n/i18n.h"
#include "lib/app.h"

namespace torvelle::notify {

namespace {

// The order must match NotifyLevel: "high" at index 2 is kNotifyHigh.
constexpr std::string_view kLevelTexts[] = {"off", "critical", "high", "normal", "low", "all"};

}  // namespace

std::optional<NotifyLevel> notify_level_parse(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kLevelTexts); ++i) {
    if (text == kLevelTexts[i]) return static_cast<NotifyLevel>(i);
  }
  return std::nullopt;
}

std::string_view notify_level_text(NotifyLevel level) {
  // A number outside the table, such as 6, gives "critical" instead of reading past the end.
  return level < std::size(kLevelTexts) ? kLevelTexts[level] : kLevelTexts[kNotifyCritical];
}

NotifyItem notify_summary_item(std::size_t more) {
  const auto n = static_cast<unsigned long long>(more);
  const i18n::FmtArg count[] = {n};
  NotifyItem item;
  item.title = "Torvelle";
  switch (i18n::ui_language()) {
    case i18n::kEnglish: item.body = i18n::format_template("and {} more…", count).value_or(""); break;
    case i18n::kGerman: item.body = i18n::translate_format("and {more} more…", {i18n::arg("more", n)}); break;
    default:
      // Polish words exactly one differently from other counts.
      item.body = more == 1 ? std::string("i jeszcze jedno nowe…")
                            : i18n::format_template("i jeszcze {} nowych…", count).value_or("");
  }
  item.importance = 255;
  return item;
}

void notify_show(App& app, std::string_view profile_id, std::vector<NotifyItem> items) {
  if (app.notify_outlet) app.notify_outlet(app, profile_id, std::move(items));
}

void notify_show(std::string_view profile_id, const std::vector<NotifyItem>& items) {
  if (App* app = process_app()) notify_show(*app, profile_id, items);
}

}  // namespace torvelle::notify
