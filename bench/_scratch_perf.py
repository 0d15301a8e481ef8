import random, sys, quillmatch, gc
from pathlib import Path
words=[w for w in dict.fromkeys(l.strip() for l in Path("/usr/share/dict/american-english").read_text().splitlines()) if w and w.isascii()]
rng=random.Random(1)
pool=words*(1_000_000//len(words)+1); rng.shuffle(pool); pool=pool[:1_000_000]
gc.disable()
f={"ingest":lambda: quillmatch._ingest_borrow_and_deref(pool),"lev":lambda: quillmatch.levenshtein_batch("definately",pool),"jw":lambda: quillmatch.jaro_winkler_batch("definately",pool)}[sys.argv[1]]
for _ in range(int(sys.argv[2])): f()
