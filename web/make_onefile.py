#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The one-file page: index.html with its style, its script, the worker and
both modules inside, the modules' bytes in base64. Opened from disk, a page
can neither start a worker from a file nor fetch a .wasm; this one starts its
worker from a blob: URL and hands it the module's bytes. Its
Content-Security-Policy admits exactly its own inline script and style by
their hashes, blob: workers and images, and WebAssembly.

    make_onefile.py SITE_DIR OUTPUT.html
"""

import base64
import hashlib
import json
import pathlib
import re
import sys


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def main(site, output):
    site = pathlib.Path(site)
    read = lambda name: (site / name).read_text(encoding="utf-8")
    inline = {
        "worker": read("worker.js"),
        "modules": {v: read(f"vantrel-{v}.js") for v in ("simd", "plain")},
        "wasm": {v: base64.b64encode((site / f"vantrel-{v}.wasm").read_bytes()).decode() for v in ("simd", "plain")},
    }
    # "</" may not appear inside a script element.
    data = json.dumps(inline, sort_keys=True).replace("</", "<\\/")
    script = "const VANTREL_INLINE = " + data + ";\n" + read("page.js")
    style = read("page.css")
    policy = (f"default-src 'none'; script-src {digest(script)} 'wasm-unsafe-eval'; worker-src blob:; "
              f"img-src blob:; style-src {digest(style)}; base-uri 'none'; form-action 'none'")
    page = read("index.html")
    page, found = re.subn(r'content="default-src[^"]*"', lambda m: f'content="{policy}"', page)
    assert found == 1, "index.html has no Content-Security-Policy to replace"
    page = page.replace('<link rel="stylesheet" href="page.css">', "<style>" + style + "</style>")
    page = page.replace('<script src="page.js" defer></script>', "")
    page = page.replace("</body>", "<script>" + script + "</script>\n</body>")
    assert "page.js" not in page and "page.css" not in page
    pathlib.Path(output).write_text(page, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
