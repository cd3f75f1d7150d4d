// The invitation record and card: fields from the calendar text, the per-user step, the stored
// answer, and the loader and storage under it on a profile database (no server: texts are
// stored, or their attachment is one that is never fetched).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "invite_fixture.h"
#include "invites/invite_store.h"
#include "invites/invite_view.h"
#include "lib/json.h"
#include "mail/invite_text.h"
#include "runtime/local_time.h"

namespace torvelle::invites {
namespace {

// Builds a calendar around one event. An empty method leaves the METHOD line out, and `extra` goes
// before the event. Lines passed in must end with CRLF themselves, or END:VEVENT would run on from
// the last one.
std::string cal(const std::string& method, const std::string& event_lines, const std::string& extra = "") {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  if (!method.empty()) s += "METHOD:" + method + "\r\n";
  s += extra + "BEGIN:VEVENT\r\n" + event_lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return s;
}

// Holds the awkward forms on purpose: a sequence with a plus sign, and the own address on two
// attendee lines with different case and different answers.
const std::string kBasic =
    "UID:u-1@klient.example\r\nSEQUENCE:+2\r\nDTSTART:20300115T090000Z\r\nSUMMARY:Planowanie\r\n"
    "ORGANIZER;CN=Anna:mailto:anna@klient.example\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:Biuro@example.com\r\n"
    "ATTENDEE;PARTSTAT=DECLINED:mailto:biuro@example.com\r\n";

// False both when there is no invitation in the text and when there is one that can't be answered.
// No earlier answer is passed in, so the result rests on the text and the address.
bool answerable(const std::string& ics, const std::string& own = "biuro@example.com") {
  auto inv = invitation_from_ics(ics);
  if (!inv) return false;
  invitation_for_user(*inv, own, std::nullopt);
  return inv->can_respond;
}

TEST(InviteRecord, Fields) {
  // The method is given in lower case and is expected in upper case.
  auto inv = invitation_from_ics(cal("request", kBasic));
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->method, "REQUEST");
  EXPECT_EQ(inv->uid, "u-1@klient.example");
  EXPECT_EQ(inv->sequence, 2);
  invitation_for_user(*inv, "biuro@example.com", InviteAnswer{"TENTATIVE", 5, 1});
  EXPECT_EQ(inv->own_partstat, "ACCEPTED") << "the first of two lines with the own address";
  EXPECT_TRUE(inv->can_respond);
  const Json j = to_json(*inv);
  // Compares the order of the keys as well as their names, so a field added to or moved in the
  // record has to be changed here too.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "uid", "sequence", "summary", "location", "description",
                                            "organizer", "attendees", "moreAttendees", "start", "end", "allDay",
                                            "startDate", "endDate", "tzGuessed", "recurrence", "singleOccurrence",
                                            "cancelled", "ownEmail", "ownPartstat", "canRespond", "answer"}));
  // The ORGANIZER line has neither PARTSTAT nor ROLE, so both values here are the defaults filled
  // in by the parser.
  EXPECT_EQ(j["organizer"].dump(), R"({"name":"Anna","email":"anna@klient.example","partstat":"NEEDS-ACTION","role":"REQ-PARTICIPANT"})");
  EXPECT_EQ(j["answer"].dump(), R"({"partstat":"TENTATIVE","at":5,"sequence":1})");
  EXPECT_EQ(j["start"], 1894698000);
  EXPECT_TRUE(j["recurrence"].is_null());

  // A negative, unreadable or absent sequence counts as 0; -3 does not turn into 3.
  for (const char* seq : {"SEQUENCE:-3\r\n", "SEQUENCE:x\r\n", ""})
    EXPECT_EQ(invitation_from_ics(cal("REQUEST", std::string("UID:1\r\n") + seq))->sequence, 0) << seq;

  const std::string long_summary(600, 's');
  // The literal is split after \x01 because a hex escape takes in all hex digits that follow, and
  // "c" is one of them. The "\\n" is a real backslash and an n, which would become a line break if
  // the UID were unescaped like other text.
  auto cut = invitation_from_ics(cal("REQUEST", "UID:a\\nb\x01" "c\r\nSUMMARY:" + long_summary + "\r\n"));
  EXPECT_EQ(cut->summary.size(), 500u);
  EXPECT_EQ(cut->uid, "a\\nbc") << "the UID is not unescaped, its control characters go";

  // 250 attendees with an address and one without: 200 are kept and 50 are counted as more. Had
  // the empty line been counted, the rest would be 51.
  std::string many;
  for (int i = 0; i < 250; ++i) many += "ATTENDEE:mailto:p" + std::to_string(i) + "@x.pl\r\n";
  many += "ATTENDEE:\r\n";
  auto crowd = invitation_from_ics(cal("REQUEST", many));
  EXPECT_EQ(crowd->attendees.size(), 200u);
  EXPECT_EQ(crowd->more_attendees, 50u);
}

TEST(InviteRecord, WhichEventAndNone) {
  EXPECT_FALSE(invitation_from_ics("not a calendar"));
  EXPECT_FALSE(invitation_from_ics("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"));
  auto bare = invitation_from_ics("BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->method, "");
  const std::string master = "BEGIN:VEVENT\r\nUID:s\r\nSUMMARY:Master\r\nEND:VEVENT\r\n";
  const std::string exception = "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20300101T100000Z\r\nSUMMARY:One\r\nEND:VEVENT\r\n";
  // The exception stands first in the text, so taking simply the first event would give "One". The
  // event without RECURRENCE-ID wins wherever it stands.
  auto both = invitation_from_ics("BEGIN:VCALENDAR\r\n" + exception + master + "END:VCALENDAR\r\n");
  EXPECT_EQ(both->summary, "Master");
  EXPECT_FALSE(both->single_occurrence);
  // With no master the exception itself is used, and the record says that it concerns a single
  // occurrence.
  auto one = invitation_from_ics("BEGIN:VCALENDAR\r\n" + exception + "END:VCALENDAR\r\n");
  EXPECT_EQ(one->summary, "One");
  EXPECT_TRUE(one->single_occurrence);
}

TEST(InviteRecord, WhoMayAnswer) {
  EXPECT_TRUE(answerable(cal("REQUEST", kBasic)));
  struct Case {
    const char* what;
    std::string ics;
    std::string own = "biuro@example.com";
  };
  // Each row is held against the answerable kBasic request above. The rows show that the method
  // has to be REQUEST, that a status of Cancelled refuses in any case, that a UID of one space is
  // empty, and that an ORGANIZER without an address is no one to reply to.
  const std::vector<Case> refused = {
      {"a reply", cal("REPLY", kBasic)},
      {"a publication", cal("PUBLISH", kBasic)},
      {"no method", cal("", kBasic)},
      {"cancelled by method", cal("cancel", kBasic)},
      {"cancelled by status", cal("REQUEST", kBasic + "STATUS:Cancelled\r\n")},
      {"no organizer", cal("REQUEST", "UID:1\r\nATTENDEE:mailto:biuro@example.com\r\n")},
      {"organizer without an address", cal("REQUEST", "UID:1\r\nORGANIZER:Anna\r\nATTENDEE:mailto:biuro@example.com\r\n")},
      {"empty UID", cal("REQUEST", "UID: \r\nORGANIZER:mailto:a@x.pl\r\nATTENDEE:mailto:biuro@example.com\r\n")},
      {"not invited", cal("REQUEST", kBasic), "inna@example.com"},
      {"own invitation", cal("REQUEST", kBasic), "anna@klient.example"},
  };
  for (const auto& c : refused) EXPECT_FALSE(answerable(c.ics, c.own)) << c.what;
  // The flag is set by the method alone; kBasic has no STATUS line.
  auto cancelled = invitation_from_ics(cal("cancel", kBasic));
  EXPECT_TRUE(cancelled->cancelled);
}

class InviteStorage : public test::InviteDb {};

TEST_F(InviteStorage, StoreLimits) {
  message(1, std::nullopt);
  // Stores a text for message 1 and lets go of the lock again. The result tells whether the call
  // succeeded, not whether a row was written, which is why stored_ics is asked separately.
  auto put = [&](const std::optional<std::string>& text) {
    auto s = mail::invite_store(conn(), 1, text);
    release();
    return s.ok();
  };
  // One byte over the limit is skipped without an error, so an oversized calendar doesn't fail the
  // caller. Empty and absent texts below behave the same way.
  EXPECT_TRUE(put(std::string(kIcsMaxBytes + 1, 'x')));
  EXPECT_FALSE(stored_ics(1));
  EXPECT_TRUE(put(std::string()));
  EXPECT_TRUE(put(std::nullopt));
  EXPECT_FALSE(stored_ics(1));
  // The limit itself is still allowed, and the text is stored whole.
  EXPECT_TRUE(put(std::string(kIcsMaxBytes, 'y')));
  EXPECT_EQ(stored_ics(1)->size(), kIcsMaxBytes);
}

TEST_F(InviteStorage, LoaderWithoutServer) {
  message(1, cal("REQUEST", kBasic), "[]", "r1 r2", "m@klient.example");
  auto src = invite_source_load(store_, 1);
  ASSERT_TRUE(src) << error_display(src.error());
  EXPECT_EQ(src->account_email, "biuro@example.com");
  EXPECT_EQ(src->account_name, "Biuro Obsługi");
  EXPECT_EQ(src->account_id, 1);
  EXPECT_EQ(src->message_id, "m@klient.example");
  EXPECT_EQ(src->references, "r1 r2");
  EXPECT_TRUE(src->ics);
  EXPECT_FALSE(src->calendar_attachment);

  // The first calendar entry counts (a name ending in .ICS is one); one over the limit is never
  // fetched, and a list that is not JSON names none. The account's server does not exist, so any
  // fetch would fail the load.
  message(2, std::nullopt,
          R"([{"name":"a.pdf","size":5,"mime":"application/pdf"},{"name":"INVITE.ICS","size":600000,"mime":"application/octet-stream"},{"name":"b.ics","size":10,"mime":"text/calendar"}])");
  auto big = invite_source_load(store_, 2);
  ASSERT_TRUE(big) << error_display(big.error());
  // The index counts from 0 over the whole list, so the PDF is 0 and INVITE.ICS is 1. The
  // oversized entry is still reported, and the small b.ics behind it is not taken in its place.
  EXPECT_EQ(big->calendar_attachment->index, 1u);
  EXPECT_EQ(big->calendar_attachment->size, 600'000u);
  EXPECT_FALSE(big->ics);
  message(3, std::nullopt, "not json");
  auto broken = invite_source_load(store_, 3);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->calendar_attachment);

  auto missing = invite_source_load(store_, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_display(missing.error()), "no such message");
  // Taking the connection out of the store is what a locked profile looks like to the loader. It
  // is put back at the end so that the store is whole again.
  auto taken = store::store_take(store_);
  auto locked = invite_source_load(store_, 1);
  ASSERT_FALSE(locked);
  EXPECT_EQ(error_display(locked.error()), "profile is locked");
  store::store_put(store_, std::move(*taken));
}

TEST_F(InviteStorage, InviteGet) {
  // The zone is set for the process, not for this fixture, so the last line of the test resets it.
  ASSERT_TRUE(runtime::local_zone_override("Europe/Warsaw"));
  message(1, test::read_data("outlook_request.ics"));
  message(2, std::nullopt);
  // A calendar without an event gives null, just like a message with no calendar at all.
  message(3, std::string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  message(4, cal("REQUEST", "UID:\r\nSUMMARY:x\r\n"));
  EXPECT_TRUE(invite_get(store_, 2)->is_null());
  EXPECT_TRUE(invite_get(store_, 3)->is_null());
  // A row with an empty UID is planted so that a lookup by that UID would find it; the answer
  // stays null because no lookup is made.
  exec("INSERT INTO invite_answers (account_id, uid, partstat, sequence, answered_at) VALUES (1, '', 'ACCEPTED', 0, 1)");
  EXPECT_TRUE((*invite_get(store_, 4))["answer"].is_null()) << "an empty UID looks up no answer";

  Json card = *invite_get(store_, 1);
  EXPECT_EQ(card["summary"], "Przegląd umowy serwisowej");
  EXPECT_EQ(card["start"], 1894698000);
  // 5400 seconds after the start, a meeting of 90 minutes.
  EXPECT_EQ(card["end"], 1894703400);
  EXPECT_EQ(card["ownEmail"], "biuro@example.com");
  EXPECT_EQ(card["ownPartstat"], "NEEDS-ACTION");
  EXPECT_EQ(card["canRespond"], true);
  EXPECT_EQ(card["sequence"], 2);
  EXPECT_TRUE(card["answer"].is_null());
  EXPECT_EQ(card["attendees"][0]["name"], "Biuro Obsługi");
  // Answers are kept by account and UID, not by message. This one was given to sequence 1 while
  // the invitation is at 2, and the card shows it as stored, with the older number.
  ASSERT_TRUE(store::execute(conn(),
                             "INSERT INTO invite_answers (account_id, uid, partstat, sequence, answered_at) "
                             "VALUES (1, ?1, 'DECLINED', 1, 1700000000)",
                             card["uid"].get<std::string>()));
  // The lock has to be free before invite_get, which works on the same store.
  release();
  EXPECT_EQ((*invite_get(store_, 1))["answer"].dump(), R"({"partstat":"DECLINED","at":1700000000,"sequence":1})");
  runtime::local_zone_override("");
}

TEST(InviteOpen, StripMethodLines) {
  // Dropped are METHOD in any case and METHOD with a parameter. Kept are METHODS, which is another
  // property, the line starting with a space, which continues the one before it, and the last
  // line, which has no colon or parameter after the name.
  const std::string in =
      "BEGIN:VCALENDAR\r\nmethod:REQUEST\r\nMETHOD;X-FOO=1:REQUEST\r\nMETHODS:x\r\n METHOD:folded\r\nVERSION:2.0\r\nMETHOD";
  EXPECT_EQ(strip_method_lines(in), "BEGIN:VCALENDAR\r\nMETHODS:x\r\n METHOD:folded\r\nVERSION:2.0\r\nMETHOD");
  // Bare LF line ends work as well and are not turned into CRLF.
  EXPECT_EQ(strip_method_lines("A\nMETHOD:X\nB"), "A\nB");
}

}  // namespace
}  // namespace torvelle::invites
