#!/usr/bin/python3
"""Writes resources/countries.sql, the source of the country table countries.db.

Run by a developer when the reference data should be refreshed, never by the
build or CI; review the diff of the SQL file before committing it. The build
turns the checked-in SQL into countries.db (src/msgdb/tools/sqlbuild.cpp).

Sources (development machine only):
  python3-phonenumbers (Debian)  the regions (minus EH, TA and XK, which no
      phone reports as a country of its own), their calling codes (pnum), the
      national pattern of mobile numbers (r1) and the possible national lengths
      of mobile numbers (numc; the region's general lengths where it has no
      mobile entry).
  unicode-cldr-core (Debian)     English names (n: the default, not the "short"
      or "variant" form) and the name in the region's likely language (ln,
      from likelySubtags and the locale chain; n when that locale lacks it).
  mcc-mnc-list (npm, unpacked with `npm pack mcc-mnc-list` outside the repo)
      the mobile country codes of ITU-T E.212 in use per country ("National"
      rows; a row naming "A/B/C" counts for each of them).
  mobile-broadband-provider-info (Debian)  a cross-check of those codes; every
      code it gives another country is listed in the SQL file's header.

Rules:
  - mmc_sn has one row per code. A code used by one country belongs to it; a
    code used by several belongs to the country that E.212 assigns it to,
    named in SHARED_OWNERS (the script stops on a shared code missing there).
  - countries.mmc lists a country's own codes ascending, joined by "," without
    blanks. A country that owns no code borrows the codes it uses whose owner
    has the same calling code (Guernsey: 234 of GB); otherwise it stays empty.
    So the first code of every non-empty mmc maps through mmc_sn to a country
    with the same calling code, which is what the country chooser relies on.
  - PINNED values win over the sources (calling code, codes, lengths, pattern).
  - u2, r2, r3, r4 and mnc_rx are kept as empty texts: nothing reads them.

Usage: scripts/make_countries_sql.py --mcc-mnc-list DIR [-o resources/countries.sql]
  DIR is the unpacked npm package (holding package.json and mcc-mnc-list.json).
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import phonenumbers
from phonenumbers import PhoneMetadata

CLDR = "/usr/share/unicode/cldr/common"
MBPI = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml"

# Regions of the phone-number library that are not countries of the table.
LEFT_OUT_REGIONS = {"EH", "TA", "XK"}

# E.212 owners of the codes that several countries use.
SHARED_OWNERS = {
    "234": "GB", "255": "UA", "270": "LU", "310": "US", "311": "US",
    "313": "US", "338": "JM",
    "340": "GP",  # French Antilles; BL and MF share Guadeloupe's calling code
    "362": "CW",  # former Netherlands Antilles, now Curacao
    "425": "IL", "505": "AU", "647": "RE",
}

# Values fixed by the program's own definition of these rows.
PINNED = {
    "CN": {"pnum": "86", "mmc": "460", "numc": "11",
           "r1": r"1(?:3\d|4[57]|[58][0-35-9])\d{8}|184\d{8}"},
    "IN": {"pnum": "91", "mmc": "404,405", "numc": "10", "r1": r"[7-9]\d{9}"},
    "RU": {"pnum": "7", "mmc": "250", "numc": "10", "r1": r"9\d{9}"},
    "TW": {"pnum": "886", "mmc": "466", "numc": "9", "r1": r"9\d{8}"},
    "DE": {"pnum": "49", "mmc": "262", "numc": "7,8,9,10,11,12"},
    "US": {"pnum": "1", "mmc": "310,311,312,313,314,315,316", "numc": "10"},
    "GB": {"pnum": "44", "mmc": "234,235"},
    "AX": {"pnum": "358", "mmc": "999", "numc": "6,7,8,9,10,11",
           "r1": r"4\d{5,10}|50\d{4,8}"},
}


def debian_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                          check=True, capture_output=True, text=True).stdout


def phone_rows(regions):
    rows = {}
    for sn in regions:
        meta = PhoneMetadata.metadata_for_region(sn)
        mobile = meta.mobile
        pattern = mobile.national_number_pattern if mobile is not None else None
        lengths = mobile.possible_length if pattern else ()
        if not lengths or lengths == (-1,):
            lengths = meta.general_desc.possible_length
        rows[sn] = {"pnum": str(meta.country_code), "r1": pattern or "",
                    "numc": ",".join(str(n) for n in lengths if n > 0)}
    return rows


class Cldr:
    def __init__(self):
        supplemental = os.path.join(CLDR, "supplemental")
        self.likely = {}
        for tag in ET.parse(os.path.join(supplemental, "likelySubtags.xml")).iter("likelySubtag"):
            self.likely[tag.get("from")] = tag.get("to")
        self.parents = {}
        for parent in ET.parse(os.path.join(supplemental, "supplementalData.xml")).iter("parentLocale"):
            for locale in parent.get("locales").split():
                self.parents[locale] = parent.get("parent")
        self.cache = {}

    def territories(self, locale):
        if locale not in self.cache:
            names = {}
            path = os.path.join(CLDR, "main", locale + ".xml")
            if os.path.exists(path):
                for t in ET.parse(path).iter("territory"):
                    if t.get("alt") or t.get("draft") in ("unconfirmed", "provisional"):
                        continue
                    names[t.get("type")] = t.text
            self.cache[locale] = names
        return self.cache[locale]

    def name(self, locale, sn):
        while locale and locale != "root":
            found = self.territories(locale).get(sn)
            if found:
                return found
            locale = self.parents.get(locale) or (locale.rsplit("_", 1)[0] if "_" in locale else "root")
        return None

    def local_name(self, sn):
        likely = self.likely.get("und_" + sn)
        return self.name(likely, sn) if likely else None


def mcc_users(mcc_mnc_rows):
    users = collections.defaultdict(set)
    for row in mcc_mnc_rows:
        if row.get("type") != "National" or not row.get("countryCode"):
            continue
        for sn in row["countryCode"].split("/"):
            users[row["mcc"]].add(sn)
    return users


def mbpi_users():
    users = collections.defaultdict(set)
    for country in ET.parse(MBPI).getroot().findall("country"):
        for network in country.iter("network-id"):
            users[network.get("mcc")].add(country.get("code").upper())
    return users


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mcc-mnc-list", required=True, help="the unpacked mcc-mnc-list npm package")
    parser.add_argument("-o", "--output", default=os.path.join(os.path.dirname(__file__), "..", "resources", "countries.sql"))
    args = parser.parse_args()

    with open(os.path.join(args.mcc_mnc_list, "package.json"), encoding="utf-8") as f:
        mcc_mnc_version = json.load(f)["version"]
    with open(os.path.join(args.mcc_mnc_list, "mcc-mnc-list.json"), encoding="utf-8") as f:
        mcc_mnc_rows = json.load(f)

    regions = sorted(set(phonenumbers.SUPPORTED_REGIONS) - LEFT_OUT_REGIONS)
    rows = phone_rows(regions)

    cldr = Cldr()
    for sn, row in rows.items():
        english = cldr.territories("en").get(sn)
        if not english:
            sys.exit("no English name for " + sn)
        row["n"] = english
        row["ln"] = cldr.local_name(sn) or english

    users = mcc_users(mcc_mnc_rows)
    owner = {}
    for mcc, countries in users.items():
        countries = countries & set(rows)
        if not countries:
            continue  # used only by places that are not in the table
        if len(countries) == 1:
            owner[mcc] = next(iter(countries))
        elif mcc in SHARED_OWNERS and SHARED_OWNERS[mcc] in countries:
            owner[mcc] = SHARED_OWNERS[mcc]
        else:
            sys.exit("code %s is used by %s: name its owner in SHARED_OWNERS" % (mcc, sorted(countries)))

    for sn, pin in PINNED.items():
        rows[sn].update({k: v for k, v in pin.items() if k != "mmc"})
        if "mmc" in pin:
            for mcc in pin["mmc"].split(","):
                owner[mcc] = sn

    own_codes = collections.defaultdict(list)
    for mcc, sn in owner.items():
        own_codes[sn].append(mcc)
    for sn, row in rows.items():
        if sn in PINNED and "mmc" in PINNED[sn]:
            row["mmc"] = PINNED[sn]["mmc"]
            continue
        codes = sorted(own_codes.get(sn, []))
        if not codes:
            codes = sorted(mcc for mcc, countries in users.items()
                           if sn in countries and mcc in owner and rows[owner[mcc]]["pnum"] == row["pnum"])
        row["mmc"] = ",".join(codes)

    disagreements = []
    for mcc, countries in sorted(mbpi_users().items()):
        extra = sorted(countries - users.get(mcc, set()))
        if extra:
            disagreements.append("%s also %s (kept as %s)" % (mcc, ",".join(extra), owner.get(mcc, "unlisted")))

    out = []
    out.append("-- The country table compiled into the program as countries.db.")
    out.append("-- Written by scripts/make_countries_sql.py; its comment gives the rules.")
    out.append("-- Sources: python3-phonenumbers %s (library %s), unicode-cldr-core %s,"
               % (debian_version("python3-phonenumbers"), phonenumbers.__version__, debian_version("unicode-cldr-core")))
    out.append("--   mcc-mnc-list %s, cross-checked with mobile-broadband-provider-info %s."
               % (mcc_mnc_version, debian_version("mobile-broadband-provider-info")))
    for line in disagreements:
        out.append("-- mobile-broadband-provider-info lists " + line + ".")
    out.append("-- %d countries, %d mobile country codes." % (len(rows), len(owner)))
    out.append("BEGIN;")
    out.append("CREATE TABLE countries(sn CHAR(2) PRIMARY KEY, ln TEXT, pnum TEXT, mmc TEXT, numc TEXT, u2 TEXT, "
               "r1 TEXT, r2 TEXT, r3 TEXT, r4 TEXT, mnc_rx TEXT, n TEXT);")
    out.append("CREATE TABLE mmc_sn(mmc CHAR(3) PRIMARY KEY, sn CHAR(2));")
    for sn in regions:
        r = rows[sn]
        values = [sn, r["ln"], r["pnum"], r["mmc"], r["numc"], "", r["r1"], "", "", "", "", r["n"]]
        out.append("INSERT INTO countries VALUES(%s);" % ",".join(quote(v) for v in values))
    for mcc in sorted(owner):
        out.append("INSERT INTO mmc_sn VALUES(%s,%s);" % (quote(mcc), quote(owner[mcc])))
    out.append("CREATE INDEX index_countries_pnum ON countries(pnum);")
    out.append("CREATE INDEX index_mmc_sn ON mmc_sn(sn);")
    out.append("COMMIT;")

    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print("wrote %s: %d countries, %d codes" % (args.output, len(rows), len(owner)))


if __name__ == "__main__":
    main()
