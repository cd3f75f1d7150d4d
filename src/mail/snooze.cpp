/*
 * Works out when a snooze ends and builds the SQL condition that hides snoozed mail from unread
 * queries. Presets other than Later pick a local day first and then an hour on it, so a clock
 * change in between does not shift that hour.
 */
#include "mail/snooze.h"

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"

namespace torvelle::mail {

SnoozeUntil snooze_until_preset(SnoozePreset kind, std::int64_t now) {
  const std::int64_t today = runtime::local_day_of(now);
  switch (kind) {
    case SnoozePreset::Later:
      // Adding 10800 + 59 before the division rounds three hours ahead up to a whole minute: now =
      // 1000 gives 11859 / 60 = 197, so 11820 rather than 11800.
      return {true, (now + 10859) / 60 * 60};
    case SnoozePreset::Evening: {
      const std::int64_t t = runtime::local_hour_instant(today, 18);
      return {t - now >= 1800, t};
    }
    case SnoozePreset::Tomorrow:
      return {true, runtime::local_hour_instant(today + 1, 9)};
    case SnoozePreset::Monday: {
      const int w = runtime::iso_weekday(today) - 1;  // Monday 0 ... Sunday 6
      // Never today: Monday (0) adds 7, Friday (4) adds 3, Sunday (6) adds 1.
      return {true, runtime::local_hour_instant(today + (w == 6 ? 1 : 7 - w), 9)};
    }
  }
  return {true, now};
}

std::int64_t snooze_week_instant(std::int64_t now) { return runtime::local_hour_instant(runtime::local_day_of(now) + 7, 9); }

std::string snooze_preset_label(std::string_view key) {
  if (key == "later") return i18n::tr("za 3 godziny", "in 3 hours");
  if (key == "evening") return i18n::tr("dziś wieczorem", "this evening");
  if (key == "tomorrow") return i18n::tr("jutro rano", "tomorrow morning");
  if (key == "monday") return i18n::tr("w poniedziałek", "on Monday");
  return i18n::tr("za tydzień", "in a week");
}

Result<std::string> mail_snooze_filter_sql(store::Connection& conn) {
  const bool any =
      TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM mail_snoozes WHERE until IS NOT NULL)"));
  if (!any) return std::string("m.seen = 0");
  // The only value written into the text is our own integer clock reading.
  const std::string now = std::to_string(runtime::clock().unix_seconds());
  // In trash or junk the inner SELECT finds no row and yields NULL, which equals no account_id, so
  // NOT EXISTS holds and the message stays unread.
  return "(m.seen = 0 AND NOT EXISTS (SELECT 1 FROM mail_snoozes s WHERE s.msgid = m.message_id AND s.until > " + now +
         " AND s.account_id = (SELECT sf.account_id FROM folders sf WHERE sf.id = m.folder_id "
         "AND coalesce(sf.role, '') NOT IN ('trash', 'junk'))))";
}

}  // namespace torvelle::mail
