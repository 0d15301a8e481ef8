import sys, random, statistics, time, gc
sys.path.insert(0, "bench")
import run as B
import quillmatch
from rapidfuzz import process, distance
rng = random.Random(B.SEED)
names = B.random_names(200_000, rng)
long_q = " ".join(rng.choice(names) for _ in range(6))[:80]
gc.disable()
def t(f):
    ts=[]
    for _ in range(5):
        s=time.perf_counter(); f(); ts.append(time.perf_counter()-s)
    return statistics.median(ts)*1e3
for q in [B.NAME_QUERY, long_q]:
    for name, ours, sc in [("lev", quillmatch.levenshtein_batch, distance.Levenshtein.distance), ("osa", quillmatch.damerau_batch, distance.OSA.distance), ("jw", quillmatch.jaro_winkler_batch, distance.JaroWinkler.similarity)]:
        a = t(lambda: ours(q, names)); b = t(lambda: process.cdist([q], names, scorer=sc, workers=1))
        print(f"{name} len {len(q)}: ours {a:.1f} cdist {b:.1f} ratio {a/b:.3f}")
print("ingest", t(lambda: quillmatch._ingest_borrow_and_deref(names)))
