// The scripted IMAP server of the IMAP tests, built into this test program too, for the flag
// push tests that need a server to refuse, throttle or drop at a chosen command.
#include "imap/fake_imap_server.cpp"  // NOLINT(bugprone-suspicious-include)
#include "imap/test_pki.cpp"          // NOLINT(bugprone-suspicious-include)
