#!/usr/bin/env bash
# Gathers a corpus of real documents for a fuzz campaign from what the Debian packages of
# this machine ship: web pages and Markdown texts under /usr/share/doc turned into RTF by
# LibreOffice (through a Writer document, as a user saves one) and by pandoc, pandoc's
# own RTF template, text made RTF by enscript; gzip files and zip files (Python wheels) as
# they are; INI files from /etc and /usr/share. Nothing is downloaded. The files go to
# OUT/<target>/ (default build/fuzz/real), which scripts/fuzz.sh takes as further seeds
# (FUZZ_EXTRA_SEEDS). Files larger than MAX bytes (default 65536) are left out.
#   tests/fuzz/real_corpus.sh [OUT]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build/fuzz/real}
MAX=${REAL_CORPUS_MAX:-65536}
mkdir -p "$OUT"/{rtf,rtf_import,rtf_tables,rvf,zip,gzip,tar,ini,inflate}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keep() {  # keep FILE TARGET NAME: copies FILE when it is not too large
  local size
  size=$(stat -c %s "$1" 2>/dev/null || echo 0)
  if ((size > 0 && size <= MAX)); then cp "$1" "$OUT/$2/$3"; fi
}

# Web pages with tables and lists, and Markdown texts, as shipped.
mapfile -t pages < <(find /usr/share/doc -name '*.html' -size +2k -size -80k 2>/dev/null | sort | head -40)
mapfile -t texts < <(find /usr/share/doc -name '*.md' -size +1k -size -60k 2>/dev/null | sort | head -20)

if command -v soffice >/dev/null; then
  n=0
  for page in "${pages[@]}"; do
    n=$((n + 1))
    cp "$page" "$work/p$n.html"
  done
  lo=(soffice --headless "-env:UserInstallation=file://$work/lo")
  (cd "$work" && "${lo[@]}" --infilter="HTML (StarWriter)" --convert-to odt p*.html >/dev/null 2>&1)
  (cd "$work" && "${lo[@]}" --convert-to rtf p*.odt >/dev/null 2>&1)
  for f in "$work"/p*.rtf; do
    [[ -f $f ]] || continue
    for t in rtf rtf_import rtf_tables; do keep "$f" "$t" "lo-$(basename "$f")"; done
  done
fi
if command -v pandoc >/dev/null; then
  n=0
  for text in "${texts[@]}" "${pages[@]:0:10}"; do
    n=$((n + 1))
    if pandoc -s -t rtf -o "$work/pandoc$n.rtf" "$text" 2>/dev/null; then
      for t in rtf rtf_import rtf_tables; do keep "$work/pandoc$n.rtf" "$t" "pandoc$n.rtf"; done
    fi
  done
  for f in /usr/share/pandoc/data/templates/default.rtf; do
    [[ -f $f ]] && for t in rtf rtf_import; do keep "$f" "$t" pandoc-template.rtf; done
  done
fi
if command -v enscript >/dev/null; then
  n=0
  for text in "${texts[@]:0:5}"; do
    n=$((n + 1))
    enscript -q -w rtf -o "$work/enscript$n.rtf" "$text" 2>/dev/null &&
      for t in rtf rtf_import; do keep "$work/enscript$n.rtf" "$t" "enscript$n.rtf"; done
  done
fi
# Archives as shipped: gzip files, wheels (zip), and the gzip members' raw streams.
n=0
while IFS= read -r f; do
  n=$((n + 1))
  keep "$f" gzip "deb$n.gz"
done < <(find /usr/share/doc -name '*.gz' -size -60k 2>/dev/null | sort | head -20)
n=0
while IFS= read -r f; do
  n=$((n + 1))
  keep "$f" zip "wheel$n.zip"
done < <(find /usr/share/python-wheels /usr/lib/python3/dist-packages -name '*.whl' -size -64k 2>/dev/null | sort | head -10)
n=0
while IFS= read -r f; do
  n=$((n + 1))
  keep "$f" ini "deb$n.ini"
done < <(find /etc /usr/share -name '*.ini' -size -32k 2>/dev/null | sort | head -20)
# A tar of a few shipped documentation files.
tar -C /usr/share/doc --format=ustar -cf "$work/docs.tar" $(cd /usr/share/doc && ls | head -5) 2>/dev/null &&
  keep "$work/docs.tar" tar docs.tar
for d in "$OUT"/*; do printf '%-12s %4d files\n' "$(basename "$d")" "$(find "$d" -type f | wc -l)"; done
