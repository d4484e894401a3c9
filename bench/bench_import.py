"""Gemini history import: throughput, peak memory and linear time on hostile pages.

- parse_gemini on generated Takeout "My Activity" pages of 1, 10 and 100 MB (about 1 KB per activity block, a
  prompt with markup and entities, a date, a response of a few paragraphs). Prints MB/s, the peak memory the call
  added (resident high-water mark, in MB and as a multiple of the input) and the time ratios between sizes
  (aim: 10x the input within 12x the time).
- Hostile inputs, 1 MB and 4 MB each: "<" without any ">" (inside one activity block, so the tag, date and
  response patterns all scan it), "Prompted" repeated without white space (inside a block, and as bare text,
  which is read as saved info). Linear time means the 4 MB figure stays near 4x the 1 MB one.
Each figure is the fastest of three fresh interpreters timing one call after a small warm-up call (which compiles
the patterns), as a host imports a file: repeated calls in one process would instead measure how the allocator
keeps or returns its heap between calls, and the memory high-water marks of different sizes would mix.
"""
import json
import subprocess
import sys
import textwrap

from _report import format_figure, report

MB = 1 << 20
HOSTILE = {"lt": '"<" never closed, in a block', "prompted-block": '"Prompted" without white space, in a block',
           "prompted-bare": '"Prompted" without white space, bare text'}

CHILD = textwrap.dedent(r'''
    import json, resource, sys, time
    import quillmarrow_core as qc

    kind, size = sys.argv[1], int(sys.argv[2])

    def takeout(size):
        head = "<html><head><meta charset='utf-8'><title>My Activity</title></head><body><div class='mdl-grid'>\n"
        months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
        parts, total, k = [head], len(head), 0
        while total < size:
            day, month, hour, minute = 1 + k % 28, months[(k // 28) % 12], (k // 3) % 24, k % 60
            year = 2020 + k // (28 * 12 * 3) % 6
            block = (
                '<div class="outer-cell mdl-cell mdl-cell--12-col mdl-shadow--2dp"><div class="mdl-grid">'
                '<div class="header-cell mdl-cell mdl-cell--12-col"><p class="mdl-typography--title">Gemini Apps<br>'
                '</p></div><div class="content-cell mdl-cell mdl-cell--6-col mdl-typography--body-1">'
                f"Prompted How should I structure project {k} so that the &quot;billing&quot; &amp; reporting "
                f"modules stay apart?<br>{day} {month} {year}, {hour:02d}:{minute:02d}:07 CET<br>"
                f"<p>For project {k}, keep <b>billing</b> behind an interface and let reporting read events.</p>"
                "<ul><li>Define the events first.</li><li>Version them.</li></ul><p>Then test each side "
                "against recorded events &lt;fixtures&gt; rather than the live service.</p>"
                '</div><div class="content-cell mdl-cell mdl-cell--6-col mdl-typography--body-1 '
                'mdl-typography--text-right"></div><div class="content-cell mdl-cell mdl-cell--12-col '
                'mdl-typography--caption"><b>Products:</b><br>&emsp;Gemini Apps<br></div></div></div>\n')
            parts.append(block)
            total += len(block)
            k += 1
        parts.append("</div></body></html>\n")
        return "".join(parts)

    if kind == "takeout":
        text = takeout(size)
    elif kind == "lt":
        text = '<div class="outer-cell">Prompted ' + "<" * size
    elif kind == "prompted-block":
        text = '<div class="outer-cell">' + "Prompted" * (size // 8)
    elif kind == "prompted-bare":
        text = "Prompted" * (size // 8)
    else:
        raise SystemExit(kind)

    qc.parse_gemini(takeout(4096))  # compiles the patterns
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0 = time.perf_counter()
    out = qc.parse_gemini(text)
    seconds = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"bytes": len(text.encode()), "seconds": seconds, "peak_kb": after - before,
                      "turns": len(json.loads(out)["turns"])}))
''')


def measure(kind, size, runs=3):
    """The fastest of `runs` fresh interpreters, each timing one call as a host makes it (one file, one call)."""
    best = None
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", CHILD, kind, str(size)], check=True, capture_output=True,
                             text=True)
        r = json.loads(out.stdout)
        if best is None or r["seconds"] < best["seconds"]:
            best = r
    return best


def main():
    print("Takeout HTML pages")
    print(f"{'input':>8} {'seconds':>9} {'MB/s':>8} {'peak MB':>9} {'peak/input':>11} {'turns':>8}")
    runs = {}
    for mb in (1, 10, 100):
        r = measure("takeout", mb * MB)
        runs[mb] = r
        size_mb = r["bytes"] / MB
        print(f"{mb:>6}MB {r['seconds']:>9.3f} {size_mb / r['seconds']:>8.1f} {r['peak_kb'] / 1024:>9.1f} "
              f"{r['peak_kb'] * 1024 / r['bytes']:>11.2f} {r['turns']:>8}")
    report("parse_gemini, 1 MB Takeout page", runs[1]["bytes"] / MB / runs[1]["seconds"], "MB/s", None, "")
    for small, big in ((1, 10), (10, 100)):
        ratio = runs[big]["seconds"] / runs[small]["seconds"]
        print(f"time {big}MB / {small}MB: {ratio:.2f} (aim <= 12) {'ok' if ratio <= 12 else 'SLOW'}")
        report(f"parse_gemini, {big} MB Takeout page", runs[big]["bytes"] / MB / runs[big]["seconds"], "MB/s",
               ratio / (big / small), f"{big // small} x its {small} MB time (linear; aim: ratio ≤ 1.2)")
    for mb, r in runs.items():
        report(f"parse_gemini, {mb} MB Takeout page: peak memory added", r["peak_kb"] / 1024, "MB",
               r["peak_kb"] * 1024 / r["bytes"], f"the input ({format_figure(r['bytes'] / MB)} MB)")

    print("\nHostile inputs")
    print(f"{'input':>16} {'1MB s':>9} {'4MB s':>9} {'ratio':>7}")
    for kind in ("lt", "prompted-block", "prompted-bare"):
        one, four = measure(kind, MB), measure(kind, 4 * MB)
        ratio = four["seconds"] / one["seconds"]
        print(f"{kind:>16} {one['seconds']:>9.4f} {four['seconds']:>9.4f} {ratio:>7.2f} "
              f"{'linear' if ratio <= 6 else 'SUPERLINEAR'}")
        report(f"parse_gemini, hostile 4 MB: {HOSTILE[kind]}", four["seconds"] * 1e3, "ms", ratio / 4,
               f"4 x its 1 MB time ({format_figure(one['seconds'] * 1e3)} ms; linear)")


if __name__ == "__main__":
    main()
