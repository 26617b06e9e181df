#!/usr/bin/python3
"""Renders the user guide (Markdown) as one HTML page: render-guide SOURCE TARGET."""
import html
import sys

import markdown

source, target = sys.argv[1:3]
with open(source, encoding="utf-8") as f:
    text = f.read()
title = text.splitlines()[0].lstrip("# ").strip()
body = markdown.markdown(text, extensions=["tables", "sane_lists"])
page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(title)}</title>
<style>
body {{ font-family: sans-serif; max-width: 50em; margin: 2em auto; padding: 0 1em; line-height: 1.5; }}
pre {{ background: #f4f4f4; padding: 0.5em; overflow-x: auto; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""
with open(target, "w", encoding="utf-8") as f:
    f.write(page)
