import time, random, sys, statistics, quillmatch
from pathlib import Path
words=[w for w in dict.fromkeys(l.strip() for l in Path("/usr/share/dict/american-english").read_text().splitlines()) if w and w.isascii()]
rng=random.Random(1)
pool=words*(1_000_000//len(words)+1); rng.shuffle(pool); pool=pool[:1_000_000]
import gc; gc.disable()
def t(f,*a):
    ts=[]
    for _ in range(7):
        s=time.perf_counter(); f(*a); ts.append(time.perf_counter()-s)
    return statistics.median(ts)*1e3
print("ingest_borrow_and_deref", t(quillmatch._ingest_borrow_and_deref,pool))
print("ingest_borrow", t(quillmatch._ingest_borrow,pool))
print("lev", t(quillmatch.levenshtein_batch,"definately",pool))
print("osa", t(quillmatch.damerau_batch,"definately",pool))
print("jw", t(quillmatch.jaro_winkler_batch,"definately",pool))
print("len", t(len,pool))
from rapidfuzz import process, distance

print("list copy", t(list,pool))
print("sum map len", t(lambda: sum(map(len,pool))))
