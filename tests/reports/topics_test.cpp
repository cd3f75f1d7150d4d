/*
 * Checks how report topics are chosen and ranked. The ranking and the splitting of subjects into
 * words are tested on plain values, then report_topics runs on a seeded database. That last test
 * removes one source after another from the same tickets, so its steps depend on their order:
 * ticket categories win over mail categories, which win over subject words, and with none of these
 * the source is "none".
 */
#include <gtest/gtest.h>

#include "reports/topics.h"
#include "reports_fixture.h"

namespace torvelle::reports::test {
namespace {

// The four entries with count 2 are ordered without regard to case; comparing raw bytes would put
// Zebra before apples. Nine entries go in, and g, last among the ones with count 1, is cut.
TEST(ReportRanking, CountThenLowerCasedNameAndEightAtMost) {
  CountMap map;
  auto put = [&](std::string key, std::string name, std::int64_t n) { map[key] = NamedCount{std::move(name), n}; };
  put("1", "banan", 2);
  put("2", "Apple", 2);
  put("3", "cherry", 5);
  put("4", "apples", 2);
  put("5", "Zebra", 2);
  put("6", "d", 1);
  put("7", "e", 1);
  put("8", "f", 1);
  put("9", "g", 1);
  const auto top = top_counts(map);
  ASSERT_EQ(top.size(), 8u);
  const std::vector<std::string> names{"cherry", "Apple", "apples", "banan", "Zebra", "d", "e", "f"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(top[i].name, names[i]) << i;
}

TEST(ReportRanking, SubjectWordsOncePerSubject) {
  struct Case {
    const char* subject;
    std::vector<std::string> words;
  };
  // Words shorter than three letters and words containing digits drop out, as do common words such
  // as "proszę", "the" and "für". The ½ spoils its word just as a digit does, while №, the slash
  // and the underscore separate words.
  const Case cases[] = {
      {"Faktura FAKTURA, faktura!", {"faktura"}},
      {"Re: Proszę o zwrot — ZWROT towaru", {"zwrot", "towaru"}},
      {"FV2024 nr 12 ab cd abc", {"abc"}},
      {"Zamówienie№5 ½ółć", {"zamówienie"}},
      {"Drukarka/skaner_biuro", {"drukarka", "skaner", "biuro"}},
      {"Straße", {"straße"}},
      {"the sie für SIE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(subject_words(c.subject), c.words) << c.subject;
}

class ReportTopics : public ReportsDb {
 protected:
  // Each call adds a new message, so two calls with the same ticket and category give two labelled
  // messages on one ticket.
  std::int64_t labelled(std::int64_t ticket, std::int64_t category) {
    const std::int64_t m = add_message(ticket, kInbox, local(2025, 6, 3, 9));
    exec("INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(m) + ", " +
         std::to_string(category) + ")");
    return m;
  }
};

TEST_F(ReportTopics, FirstSourceWithEntriesWins) {
  EXPECT_EQ(report_topics(conn_, {})->source, "none");

  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Reklamacje', 'reklamacje', 'k1'), "
       "(2, 'biuro', 'biuro', 'k2'), (3, 'Inne', 'inne', 'k3')");
  const std::int64_t a = add_ticket({});
  const std::int64_t b = add_ticket({});
  const std::int64_t c = add_ticket({});
  labelled(a, 1);
  labelled(a, 1);
  labelled(b, 1);
  labelled(b, 2);
  labelled(c, 3);
  // This ticket is left out of the list passed in. If its labels counted, biuro and Inne would
  // each have 2 below.
  const std::int64_t outside = add_ticket({});
  labelled(outside, 2);
  labelled(outside, 3);

  std::vector<TopicTicket> tickets{{a, "", "Drukarka nie drukuje"}, {b, "", "drukarka"}, {c, "", "Inna sprawa"}};
  auto labels = report_topics(conn_, tickets);
  ASSERT_TRUE(labels.ok()) << error_debug(labels.error());
  EXPECT_EQ(labels->source, "label");
  ASSERT_EQ(labels->list.size(), 3u);
  // Tickets are counted, not messages: a has two messages with this label and b has one, which
  // makes 2. The tie after it is broken by lower-cased name, so biuro comes before Inne.
  EXPECT_EQ(labels->list[0], (NamedCount{"Reklamacje", 2}));
  EXPECT_EQ(labels->list[1], (NamedCount{"biuro", 1}));
  EXPECT_EQ(labels->list[2], (NamedCount{"Inne", 1}));

  // One category among the tickets wins over the mail categories.
  tickets[2].category = "Serwis";
  auto categories = report_topics(conn_, tickets);
  EXPECT_EQ(categories->source, "category");
  EXPECT_EQ(categories->list, (std::vector<NamedCount>{{"Serwis", 1}}));

  // Without categories of either kind the words of at least two subjects are the topics.
  exec("DELETE FROM message_categories");
  tickets[2].category.clear();
  auto words = report_topics(conn_, tickets);
  EXPECT_EQ(words->source, "words");
  // Only "drukarka" occurs in two subjects; the other words occur once and are left out.
  EXPECT_EQ(words->list, (std::vector<NamedCount>{{"drukarka", 2}}));

  tickets.pop_back();
  // Now "drukarka" is left in a single subject, so no word qualifies.
  tickets[1].subject = "Skaner";
  EXPECT_EQ(report_topics(conn_, tickets)->source, "none");
}

}  // namespace
}  // namespace torvelle::reports::test
