#!/usr/bin/env python3
"""Writes the instance lists of rules on which libical departs from RFC 5545,
as python-dateutil's rrule expands them.

Input lines (stdin): "<DTSTART> <RRULE value>", DTSTART in basic form
("20330318T231500", or "20220401" for an all-day series).
Output (stdout): "<DTSTART>|<RRULE value>|<start>,<start>,..." with at most
100 starts in the same form as DTSTART.
"""
import sys
from datetime import datetime

from dateutil.rrule import rrulestr

MAX_INSTANCES = 100


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        dtstart, rule = line.split(" ", 1)
        date_only = len(dtstart) == 8
        start = datetime.strptime(dtstart, "%Y%m%d" if date_only else "%Y%m%dT%H%M%S")
        # Dateutil compares UNTIL with the floating DTSTART, so the UTC
        # marker goes (the series are in UTC or end on a date).
        instances = rrulestr(rule.replace("Z;", ";").rstrip("Z"), dtstart=start)
        form = "%Y%m%d" if date_only else "%Y%m%dT%H%M%S"
        starts = [d.strftime(form) for _, d in zip(range(MAX_INSTANCES), instances)]
        print(f"{dtstart}|{rule}|{','.join(starts)}")


if __name__ == "__main__":
    main()
