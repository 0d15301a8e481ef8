import resource, random, sys, quillmatch, gc, time
from pathlib import Path
words=[w for w in dict.fromkeys(l.strip() for l in Path("/usr/share/dict/american-english").read_text().splitlines()) if w and w.isascii()]
rng=random.Random(1)
pool=words*(1_000_000//len(words)+1); rng.shuffle(pool); pool=pool[:1_000_000]
gc.disable()
for name,f in {"ingest":lambda: quillmatch._ingest_borrow_and_deref(pool),"borrow":lambda: quillmatch._ingest_borrow(pool),"lev":lambda: quillmatch.levenshtein_batch("definately",pool),"jw":lambda: quillmatch.jaro_winkler_batch("definately",pool), "listcopy": lambda: list(pool)}.items():
    f()
    r0=resource.getrusage(resource.RUSAGE_SELF).ru_minflt; t=time.perf_counter()
    for _ in range(10): f()
    print(name, (resource.getrusage(resource.RUSAGE_SELF).ru_minflt-r0)/10, "faults/call", (time.perf_counter()-t)/10*1e3, "ms")
