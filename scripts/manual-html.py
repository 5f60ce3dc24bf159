#!/usr/bin/env python3
"""Builds the console's HTML manual from Markdown pages.

usage: manual-html.py OUTDIR PAGE.md... [--readme README.md]

Each PAGE.md becomes OUTDIR/PAGE.html; the README becomes OUTDIR/readme.html.
Only the Markdown the manual uses is understood: headings, paragraphs,
bulleted and numbered lists, fenced code, inline code, emphasis, links and
images. Everything else is kept as escaped text, never as raw HTML.
"""
import html
import os
import re
import sys

STYLE = """body{font-family:sans-serif;max-width:50em;margin:2em auto;padding:0 1em;line-height:1.45}
code,pre{font-family:monospace;background:rgba(127,127,127,.15)}pre{padding:.6em;overflow:auto}
img{max-width:100%}nav{margin-bottom:1.5em}
@media (prefers-color-scheme: dark){body{background:#1e2329;color:#e6e9ee}a{color:#6fa8e6}}"""


def inline(text):
    out = []
    pos = 0
    for m in re.finditer(r"`([^`]+)`|!\[([^\]]*)\]\(([^)\s]+)\)|\[([^\]]+)\]\(([^)\s]+)\)|\*\*([^*]+)\*\*|\*([^*]+)\*", text):
        out.append(html.escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("<code>%s</code>" % html.escape(m.group(1)))
        elif m.group(3) is not None:
            out.append('<img alt="%s" src="%s">' % (html.escape(m.group(2)), html.escape(link(m.group(3)))))
        elif m.group(5) is not None:
            out.append('<a href="%s">%s</a>' % (html.escape(link(m.group(5))), html.escape(m.group(4))))
        elif m.group(6) is not None:
            out.append("<strong>%s</strong>" % html.escape(m.group(6)))
        else:
            out.append("<em>%s</em>" % html.escape(m.group(7)))
        pos = m.end()
    out.append(html.escape(text[pos:]))
    return "".join(out)


def link(target):
    # Pages link to each other by their Markdown names; links that leave the
    # manual (http:, images of the documentation) are kept.
    if re.match(r"^[a-z0-9-]+\.md(#.*)?$", target):
        return target.replace(".md", ".html", 1)
    if target == "README.md":
        return "readme.html"
    return target


def convert(markdown):
    lines = markdown.splitlines()
    out = []
    para = []
    listing = None
    title = None
    i = 0

    def flush():
        nonlocal para, listing
        if para:
            out.append("<p>%s</p>" % inline(" ".join(para)))
            para = []
        if listing:
            out.append("</%s>" % listing)
            listing = None

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            i += 1
            code = []
            while i < len(lines) and not lines[i].startswith("```"):
                code.append(lines[i])
                i += 1
            out.append("<pre><code>%s</code></pre>" % html.escape("\n".join(code)))
            i += 1
            continue
        heading = re.match(r"^(#{1,6})\s+(.*)$", line)
        bullet = re.match(r"^\s*[*-]\s+(.*)$", line)
        number = re.match(r"^\s*\d+\.\s+(.*)$", line)
        if heading:
            flush()
            level = len(heading.group(1))
            text = heading.group(2).strip()
            if title is None:
                title = text
            anchor = re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")
            out.append('<h%d id="%s">%s</h%d>' % (level, anchor, inline(text), level))
        elif bullet or number:
            kind = "ul" if bullet else "ol"
            if para:
                out.append("<p>%s</p>" % inline(" ".join(para)))
                para = []
            if listing != kind:
                if listing:
                    out.append("</%s>" % listing)
                out.append("<%s>" % kind)
                listing = kind
            item = [(bullet or number).group(1)]
            while i + 1 < len(lines) and re.match(r"^\s{2,}\S", lines[i + 1]) and not re.match(r"^\s*([*-]|\d+\.)\s", lines[i + 1]):
                i += 1
                item.append(lines[i].strip())
            out.append("<li>%s</li>" % inline(" ".join(item)))
        elif not line.strip():
            flush()
        else:
            if listing:
                out.append("</%s>" % listing)
                listing = None
            para.append(line.strip())
        i += 1
    flush()
    return title or "Manual", "\n".join(out)


def write(path, title, body):
    with open(path, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
                "<title>%s</title><style>%s</style></head><body>\n"
                '<nav><a href="index.html">Manual</a> · <a href="readme.html">Readme</a></nav>\n'
                "%s\n</body></html>\n" % (html.escape(title), STYLE, body))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    args = argv[2:]
    readme = None
    if "--readme" in args:
        k = args.index("--readme")
        readme = args[k + 1]
        del args[k:k + 2]
    for page in args:
        with open(page, encoding="utf-8") as f:
            title, body = convert(f.read())
        name = os.path.splitext(os.path.basename(page))[0]
        write(os.path.join(outdir, name + ".html"), title, body)
    if readme:
        with open(readme, encoding="utf-8") as f:
            title, body = convert(f.read())
        write(os.path.join(outdir, "readme.html"), title, body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
