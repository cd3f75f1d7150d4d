// The scripted IMAP server and the profile-database fixture of the IMAP and sync tests, built
// into this test program as well (the history fetch talks to a server that stops answering).
#include "imap/fake_imap_server.cpp"  // NOLINT(bugprone-suspicious-include)
#include "imap/test_pki.cpp"          // NOLINT(bugprone-suspicious-include)
#include "sync/sync_fixture.cpp"      // NOLINT(bugprone-suspicious-include)
