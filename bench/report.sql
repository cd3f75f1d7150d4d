-- The statements of the ticket report for last month over all accounts, as collect_report runs
-- them on bench/report.cpp's profile (now: 2026-01-01 10:00 UTC, Europe/Warsaw), for Debian's
-- sqlite3 shell as the comparison:
--   sqlite3 build/bench-report-profile.db < bench/report.sql
.timer on
.output /dev/null
SELECT id FROM accounts WHERE NULL IS NULL OR id = NULL;
.parameter set ?1 1764543600
.parameter set ?2 1767222000
.parameter set ?3 NULL
WITH active AS MATERIALIZED ( SELECT t.id, t.account_id, t.category, t.subject, t.company_id, t.client_id, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND m.outgoing = 0 AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) AS first_in FROM tickets t INDEXED BY tickets_last_message WHERE t.last_message_at >= ?1 AND (?3 IS NULL OR t.account_id = ?3)) SELECT a.id, a.account_id, a.first_in, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id  WHERE m.ticket_id = a.id AND m.date >= a.first_in AND (m.outgoing = 1 OR f.role IS 'sent')  AND f.role IS NOT 'drafts') AS first_reply, coalesce(a.category, ''), a.subject, a.company_id, a.client_id, coalesce(co.name, nullif(cl.name, ''), cl.email) FROM active a LEFT JOIN companies co ON co.id = a.company_id LEFT JOIN clients cl ON cl.id = a.client_id WHERE a.first_in >= ?1 AND a.first_in < ?2;
SELECT t.id, t.account_id, t.closed_at, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND m.outgoing = 0 AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) FROM tickets t WHERE t.closed_at >= ?1 AND t.closed_at < ?2 AND (?3 IS NULL OR t.account_id = ?3);
SELECT count(*), coalesce(sum(met), 0) FROM reply_log WHERE ended_at >= ?1 AND ended_at < ?2 AND (?3 IS NULL OR account_id = ?3);
.parameter set ?3 1767261600
.parameter set ?4 NULL
SELECT count(*) FROM tickets WHERE reply_due >= ?1 AND reply_due < min(?2, ?3) AND status != 'closed' AND (?4 IS NULL OR account_id = ?4);
.parameter set ?1 1761951600
.parameter set ?2 1764543600
.parameter set ?3 NULL
WITH active AS MATERIALIZED ( SELECT t.id, t.account_id, t.category, t.subject, t.company_id, t.client_id, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND m.outgoing = 0 AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) AS first_in FROM tickets t INDEXED BY tickets_last_message WHERE t.last_message_at >= ?1 AND (?3 IS NULL OR t.account_id = ?3)) SELECT a.id, a.account_id, a.first_in, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id  WHERE m.ticket_id = a.id AND m.date >= a.first_in AND (m.outgoing = 1 OR f.role IS 'sent')  AND f.role IS NOT 'drafts') AS first_reply, coalesce(a.category, ''), a.subject, a.company_id, a.client_id, coalesce(co.name, nullif(cl.name, ''), cl.email) FROM active a LEFT JOIN companies co ON co.id = a.company_id LEFT JOIN clients cl ON cl.id = a.client_id WHERE a.first_in >= ?1 AND a.first_in < ?2;
SELECT t.id, t.account_id, t.closed_at, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND m.outgoing = 0 AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) FROM tickets t WHERE t.closed_at >= ?1 AND t.closed_at < ?2 AND (?3 IS NULL OR t.account_id = ?3);
SELECT count(*), coalesce(sum(met), 0) FROM reply_log WHERE ended_at >= ?1 AND ended_at < ?2 AND (?3 IS NULL OR account_id = ?3);
.parameter set ?3 1767261600
.parameter set ?4 NULL
SELECT count(*) FROM tickets WHERE reply_due >= ?1 AND reply_due < min(?2, ?3) AND status != 'closed' AND (?4 IS NULL OR account_id = ?4);
.parameter set ?1 1764543600
.parameter set ?2 1767222000
.parameter set ?3 NULL
.parameter set ?4 20
SELECT count(*) FROM tickets INDEXED BY tickets_upset WHERE mood = 'upset' AND last_incoming_at >= ?1 AND last_incoming_at < ?2 AND (?3 IS NULL OR account_id = ?3);
SELECT t.id, t.subject, coalesce(co.name, nullif(cl.name, ''), cl.email, ''), coalesce(t.mood_reason, ''), t.last_incoming_at FROM tickets t INDEXED BY tickets_upset LEFT JOIN companies co ON co.id = t.company_id LEFT JOIN clients cl ON cl.id = t.client_id WHERE t.mood = 'upset' AND t.last_incoming_at >= ?1 AND t.last_incoming_at < ?2 AND (?3 IS NULL OR t.account_id = ?3) ORDER BY t.last_incoming_at DESC, t.id DESC LIMIT ?4;
.output stdout
EXPLAIN QUERY PLAN WITH active AS MATERIALIZED ( SELECT t.id, t.account_id, t.category, t.subject, t.company_id, t.client_id, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND m.outgoing = 0 AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) AS first_in FROM tickets t INDEXED BY tickets_last_message WHERE t.last_message_at >= ?1 AND (?3 IS NULL OR t.account_id = ?3)) SELECT a.id, a.account_id, a.first_in, (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id  WHERE m.ticket_id = a.id AND m.date >= a.first_in AND (m.outgoing = 1 OR f.role IS 'sent')  AND f.role IS NOT 'drafts') AS first_reply, coalesce(a.category, ''), a.subject, a.company_id, a.client_id, coalesce(co.name, nullif(cl.name, ''), cl.email) FROM active a LEFT JOIN companies co ON co.id = a.company_id LEFT JOIN clients cl ON cl.id = a.client_id WHERE a.first_in >= ?1 AND a.first_in < ?2;
EXPLAIN QUERY PLAN SELECT t.id, t.subject, coalesce(co.name, nullif(cl.name, ''), cl.email, ''), coalesce(t.mood_reason, ''), t.last_incoming_at FROM tickets t INDEXED BY tickets_upset LEFT JOIN companies co ON co.id = t.company_id LEFT JOIN clients cl ON cl.id = t.client_id WHERE t.mood = 'upset' AND t.last_incoming_at >= ?1 AND t.last_incoming_at < ?2 AND (?3 IS NULL OR t.account_id = ?3) ORDER BY t.last_incoming_at DESC, t.id DESC LIMIT ?4;
