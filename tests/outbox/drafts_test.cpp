// Drafts on Dovecot: a draft without recipients is saved with \Draft \Seen and keeps its Bcc, a
// later save replaces it by its key, a reference outside Drafts leaves a warning but the new copy
// saved, the receipt request travels with the copy, and discarding removes it.
#include "outbox/drafts.h"

#include <gtest/gtest.h>

#include "outbox_fixture.h"

namespace torvelle::outbox::test {
namespace {

using OutboxDrafts = OutboxFixture;

// The draft that the saving tests start from; each changes its own copy. They save it with
// draft_save_with and then look at the folders on the server through dovecot, so they check what
// was really stored there.
SendInput draft_input() {
  SendInput in;
  in.account_id = 1;
  in.to = "";
  in.bcc = "ukryty@example.org";
  in.subject = "Szkic oferty";
  in.html = "<p>Jeszcze nie gotowe</p>";
  return in;
}

TEST_F(OutboxDrafts, SavedWithoutRecipientsThenReplacedByKeyThenDiscarded) {
  auto first = draft_save_with(*app.store, draft_input(), "tester-pass");
  ASSERT_TRUE(first) << error_display(first.error());
  EXPECT_FALSE(first->warning);
  auto uids = dovecot->uids("Drafts");
  ASSERT_TRUE(uids);
  ASSERT_EQ(uids->size(), 1u);
  auto raw = dovecot->message("Drafts", uids->front());
  ASSERT_TRUE(raw);
  // The returned key is the Message-ID without its angle brackets, which is what lets a later save
  // or discard find this copy on the server.
  EXPECT_NE(raw->find("Message-ID: <" + first->key + ">"), std::string::npos);
  EXPECT_NE(raw->find("Bcc: ukryty@example.org"), std::string::npos) << "a draft keeps its Bcc";
  EXPECT_EQ(raw->find("Disposition-Notification-To"), std::string::npos);
  auto flags = dovecot->flags("Drafts", uids->front());
  ASSERT_TRUE(flags);
  // The server may list flags in any order, so each is searched for on its own.
  EXPECT_NE(std::find(flags->begin(), flags->end(), "\\Draft"), flags->end());
  EXPECT_NE(std::find(flags->begin(), flags->end(), "\\Seen"), flags->end());

  SendInput second = draft_input();
  second.request_receipt = true;
  // The reference has no message id, only the key, so the old copy has to be found by that key
  // alone.
  second.replaces_draft = DraftRef{std::nullopt, first->key};
  auto again = draft_save_with(*app.store, second, "tester-pass");
  ASSERT_TRUE(again) << error_display(again.error());
  // gtest evaluates the streamed part only on failure, which here means the warning is set, so the
  // dereference never meets an empty optional.
  EXPECT_FALSE(again->warning) << *again->warning;
  // Each save gets a new key, so the discard below must use the one from the latest save.
  EXPECT_NE(again->key, first->key);
  uids = dovecot->uids("Drafts");
  ASSERT_EQ(uids->size(), 1u) << "the first copy is gone";
  raw = dovecot->message("Drafts", uids->front());
  EXPECT_NE(raw->find("Disposition-Notification-To: Biuro Firmy <biuro@firma.example>"), std::string::npos);

  ASSERT_TRUE(discard_draft_on_server(*app.store, "tester-pass", 1, DraftRef{std::nullopt, again->key}));
  EXPECT_TRUE(dovecot->uids("Drafts")->empty());
}

TEST_F(OutboxDrafts, AReferenceOutsideDraftsLeavesAWarningAndTheNewCopy) {
  add_original();
  SendInput in = draft_input();
  in.replaces_draft = DraftRef{10, std::string("whatever@x")};  // message 10 lies in INBOX
  auto saved = draft_save_with(*app.store, in, "tester-pass");
  // The save succeeds even though the old copy can't be removed: the text is kept, and the trouble
  // comes back as a warning beside the result.
  ASSERT_TRUE(saved) << error_display(saved.error());
  ASSERT_TRUE(saved->warning);
  EXPECT_EQ(*saved->warning,
            "Draft saved, but the previous copy couldn't be deleted: the previous copy isn't in this account's "
            "Drafts folder, so it was left unchanged");
  EXPECT_EQ(dovecot->uids("Drafts")->size(), 1u);
  // The referenced message is still in INBOX, so a wrong reference deletes nothing outside Drafts.
  EXPECT_EQ(dovecot->uids("INBOX")->size(), 1u);
}

TEST_F(OutboxDrafts, NoDraftsFolderMeansNoConnection) {
  exec("DELETE FROM folders WHERE role = 'drafts'");
  // The password is wrong on purpose: a login attempt would bring a different error, so the folder
  // message shows that the check comes before any connection.
  auto saved = draft_save_with(*app.store, draft_input(), "wrong");
  ASSERT_FALSE(saved);
  EXPECT_EQ(error_display(saved.error()).rfind("this account has no Drafts folder on the server", 0), 0u);
}

TEST_F(OutboxDrafts, TheEditingContextOfAStoredDraft) {
  add_original();
  exec(
      "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, bcc_addrs, date, "
      "preview, body_text, body_html, in_reply_to, attachments, mdn_to) VALUES (30, 3, 7, 'Re: Pytanie', 'Biuro', "
      "'biuro@firma.example', 'klient@example.com', '', 'szef@firma.example', 0, '', '', "
      "'<style>p{color:red}</style><p>Odpowiedź</p>', 'orig@example.com', "
      "'[{\"name\":\"oferta.pdf\",\"size\":3,\"mime\":\"application/pdf\",\"part\":\"2\"}]', "
      "'biuro@firma.example')");
  auto c = draft_context(*app.store, 30);
  ASSERT_TRUE(c) << error_display(c.error());
  EXPECT_EQ(c->bcc, "szef@firma.example");
  EXPECT_EQ(c->draft_message_id, 30);
  // The inserted row holds neither 10 nor the ticket number 5, so both have to be found from other
  // stored data; in_reply_to is the link the row offers.
  EXPECT_EQ(c->reply_to_message_id, 10);
  EXPECT_EQ(c->ticket_id, 5);
  EXPECT_EQ(c->attachments, std::vector<std::string>{"oferta.pdf"});
  // The receipt option is restored from the row's mdn_to, so editing a draft does not lose it.
  EXPECT_TRUE(c->request_receipt);
  EXPECT_EQ(c->body_html.find("<style"), std::string::npos) << c->body_html;
  auto not_draft = draft_context(*app.store, 10);
  // Message 10 exists but lies in INBOX, so it is refused because of its folder, not because it is
  // missing.
  ASSERT_FALSE(not_draft);
  EXPECT_EQ(error_display(not_draft.error()), "this isn't a draft: only messages in Drafts can be edited");
}

}  // namespace
}  // namespace torvelle::outbox::test
