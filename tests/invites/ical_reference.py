# Reads calendar files with python3-icalendar (and python3-recurring-ical-events for the first
# occurrence) and prints, per file, one JSON line of what the invitation tests compare with our
# own reading. Floating times are taken in the zone TZ names.
#   ical_reference.py event FILE...   the main event's fields
#   ical_reference.py reply FILE      a REPLY's fields
#   ical_reference.py mail FILE       a mail's calendar part: its type and the REPLY's fields
import datetime
import json
import os
import sys
import time

import icalendar
import recurring_ical_events


def local_zone():
    import pytz
    return pytz.timezone(os.environ.get("TZ", "UTC"))


def moment(value):
    if isinstance(value, list):
        value = value[0]
    if value is None:
        return None
    v = value.dt
    if isinstance(v, datetime.datetime):
        if v.tzinfo is None:
            v = local_zone().localize(v)
        return {"seconds": int(v.timestamp())}
    if isinstance(v, datetime.date):
        return {"date": v.isoformat()}
    return None


def person(prop):
    if prop is None:
        return None
    email = str(prop)
    if email.lower().startswith("mailto:"):
        email = email[7:]
    return {"name": str(prop.params.get("CN", "")).strip(), "email": email.strip().lower(),
            "partstat": str(prop.params.get("PARTSTAT", "NEEDS-ACTION")).upper()}


def as_list(v):
    if v is None:
        return []
    return v if isinstance(v, list) else [v]


def main_event(cal):
    events = [c for c in cal.walk("VEVENT")]
    for e in events:
        if "RECURRENCE-ID" not in e:
            return e
    return events[0] if events else None


def event_fields(path):
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    ev = main_event(cal)
    out = {"file": os.path.basename(path)}
    out["start"] = moment(ev.get("DTSTART"))
    end = ev.get("DTEND") or ev.get("DUE")
    if end is None and ev.get("DURATION") is not None and out["start"]:
        dur = ev.get("DURATION").dt
        s = as_list(ev.get("DTSTART"))[0].dt
        e = s + dur
        out["end"] = moment(type("M", (), {"dt": e})())
    else:
        out["end"] = moment(end)
    out["summary"] = str(ev.get("SUMMARY", "")).strip()
    out["location"] = str(ev.get("LOCATION", "")).strip()
    out["description"] = str(ev.get("DESCRIPTION", "")).strip()
    out["organizer"] = person(ev.get("ORGANIZER"))
    out["attendees"] = [person(a) for a in as_list(ev.get("ATTENDEE"))]
    rule = ev.get("RRULE")
    if rule is not None:
        r = {"freq": str(rule.get("FREQ", [""])[0])}
        r["interval"] = int(rule.get("INTERVAL", [1])[0])
        r["count"] = int(rule["COUNT"][0]) if "COUNT" in rule else None
        until = rule.get("UNTIL", [None])[0]
        if isinstance(until, datetime.datetime):
            if until.tzinfo is None:
                until = local_zone().localize(until)
            r["until"] = int(until.timestamp())
        elif isinstance(until, datetime.date):
            r["untilDate"] = until.isoformat()
        r["byDay"] = [str(d) for d in rule.get("BYDAY", [])]
        r["byMonthDay"] = [int(d) for d in rule.get("BYMONTHDAY", [])]
        r["byMonth"] = [int(d) for d in rule.get("BYMONTH", [])]
        out["rrule"] = r
        first = None
        s = ev.get("DTSTART").dt
        if isinstance(s, datetime.datetime):
            lo = s - datetime.timedelta(days=1)
            hi = s + datetime.timedelta(days=400)
        else:
            lo, hi = s, s + datetime.timedelta(days=400)
        occ = recurring_ical_events.of(cal).between(lo, hi)
        occ = [o for o in occ if str(o.get("UID")) == str(ev.get("UID")) and "RECURRENCE-ID" not in o]
        occ.sort(key=lambda o: o.get("DTSTART").dt if isinstance(o.get("DTSTART").dt, datetime.datetime) else datetime.datetime.combine(o.get("DTSTART").dt, datetime.time()))
        if occ:
            first = moment(occ[0].get("DTSTART"))
        out["firstOccurrence"] = first
    return out


def reply_fields(data):
    cal = icalendar.Calendar.from_ical(data)
    ev = cal.walk("VEVENT")[0]
    att = as_list(ev.get("ATTENDEE"))
    return {
        "method": str(cal.get("METHOD")),
        "prodid": str(cal.get("PRODID")),
        "uid": str(ev.get("UID")),
        "sequence": int(ev.get("SEQUENCE", 0)),
        "dtstamp": moment(ev.get("DTSTAMP")),
        "start": moment(ev.get("DTSTART")),
        "attendees": [person(a) for a in att],
        "comment": str(ev.get("COMMENT", "")),
        "timezones": [str(t.get("TZID")) for t in cal.walk("VTIMEZONE")],
    }


if __name__ == "__main__":
    if sys.argv[1] == "event":
        for p in sys.argv[2:]:
            print(json.dumps(event_fields(p), ensure_ascii=False))
    elif sys.argv[1] == "reply":
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(reply_fields(f.read()), ensure_ascii=False))
    else:
        import email
        with open(sys.argv[2], "rb") as f:
            msg = email.message_from_bytes(f.read())
        out = {"type": msg.get_content_type(), "parts": []}
        for part in msg.walk():
            if part.get_content_maintype() == "multipart":
                continue
            out["parts"].append(part.get("Content-Type"))
            if part.get_content_type() == "text/calendar":
                out["reply"] = reply_fields(part.get_payload(decode=True))
            if part.get_content_type() == "text/plain":
                out["text"] = part.get_payload(decode=True).decode("utf-8")
        print(json.dumps(out, ensure_ascii=False))
