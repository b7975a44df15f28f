"""Files of the repository outside docs/ that the pages link to, as the site's own.

The pages link to the committed benchmark results, the examples and the
README by their place in the repository (../bench/results/results.md), so
that the links work in a checkout and on a forge. For the site, each such
file is copied in under _repository/ and the links are pointed there; a
linked file that does not exist fails the strict build like any broken link.
"""

import posixpath
import re

from mkdocs.structure.files import File

LINK = re.compile(r"\]\(\.\./([^)#\s]+)(#[^)\s]*)?\)")
PREFIX = "_repository/"


def _linked(text):
    return {match.group(1) for match in LINK.finditer(text)}


def on_files(files, config):
    root = posixpath.dirname(config["config_file_path"])
    wanted = set()
    for page in files.documentation_pages():
        with open(page.abs_src_path, encoding="utf-8") as source:
            wanted |= _linked(source.read())
    # A linked page's own files (results.md shows plot.png); the pages it
    # links to are the site's own or linked already.
    for path in list(wanted):
        if path.endswith(".md"):
            full = posixpath.join(root, path)
            try:
                with open(full, encoding="utf-8") as source:
                    text = source.read()
            except OSError:
                continue
            for target in re.findall(r"\]\(([^)#\s:]+)\)", text):
                if not target.endswith(".md"):
                    wanted.add(posixpath.normpath(posixpath.join(posixpath.dirname(path), target)))
    for path in sorted(wanted):
        full = posixpath.join(root, path)
        if posixpath.isdir(full) or not posixpath.exists(full):
            continue  # left as it is: the strict build reports it
        files.append(File.generated(config, PREFIX + path, abs_src_path=full))
    return files


RELATIVE = re.compile(r"\]\(([^)#\s:]+\.md)(#[^)\s]*)?\)")


def on_page_markdown(markdown, page, config, files):
    if page.file.src_uri.startswith(PREFIX):
        # A repository page (the README) links to the docs by their place in
        # the repository: point those links at the site's pages.
        here = posixpath.dirname(page.file.src_uri[len(PREFIX):])

        def to_site(match):
            target = posixpath.normpath(posixpath.join(here, match.group(1)))
            if not target.startswith("docs/"):
                return match.group(0)
            site_page = target[len("docs/"):]
            relative = posixpath.relpath(site_page, posixpath.dirname(page.file.src_uri))
            return f"]({relative}{match.group(2) or ''})"

        return RELATIVE.sub(to_site, markdown)

    def point(match):
        path, anchor = match.group(1), match.group(2) or ""
        if files.get_file_from_path(PREFIX + path) is None:
            return match.group(0)
        return f"]({PREFIX}{path}{anchor})"

    return LINK.sub(point, markdown)
