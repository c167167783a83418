#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vantrel-web-VERSION.zip: the page's folder and the one-file page under
vantrel-web-VERSION/, the same bytes from every build of one commit: members
in name order, each dated SOURCE_DATE_EPOCH (or, without it, the release's
date from CHANGELOG.md, at midnight UTC), with fixed permissions and no
extra fields.

    make_zip.py OUTPUT.zip VERSION RELEASE_DATE FILE...
"""

import datetime
import os
import sys
import zipfile


def main(output, version, release_date, files):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    else:
        when = datetime.datetime.strptime(release_date, "%Y-%m-%d")
    stamp = (max(when.year, 1980), when.month, when.day, when.hour, when.minute, when.second)
    folder = f"vantrel-web-{version}"
    members = sorted((os.path.basename(f), f) for f in files)
    temporary = output + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, path in members:
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(temporary, output)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
