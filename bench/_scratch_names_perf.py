import sys, random, gc
sys.path.insert(0, "bench")
import run as B
import quillmatch
rng = random.Random(B.SEED)
names = B.random_names(200_000, rng)
gc.disable()
f = {"lev": quillmatch.levenshtein_batch, "jw": quillmatch.jaro_winkler_batch}[sys.argv[1]]
for _ in range(int(sys.argv[2])): f(B.NAME_QUERY, names)
