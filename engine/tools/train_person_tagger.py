#!/usr/bin/env python3
"""Trains the person-name tagger of the names category and writes its weights.

The tagger is a greedy averaged perceptron over the tags O, B-PER and I-PER; engine/src/names/
holds the same feature extraction and decoding in C++, and the two must agree to the letter
(names/PersonTagger.cpp, and the golden file this script writes, which a test compares with).

Only the *.train.conll files of the corpus are read: the dev files are for measuring. The
result is the same on every run (the order of sentences is shuffled with a fixed seed).

usage: train_person_tagger.py CORPUS_DIR PERSON_PROVIDER_DIR MODEL_OUT GOLDEN_OUT [--dev]
  CORPUS_DIR           folder of NAME.train.conll files (token TAB tag, a blank line after each
                       sentence, "# doc" before each document)
  PERSON_PROVIDER_DIR  python3-fake-factory's person providers, the given names and surnames the
                       build also reads (see generate_name_data.py)
  --dev                also print precision and recall on the dev files, for a quick look
"""
import pathlib
import random
import re
import sys
import unicodedata

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import generate_name_data  # noqa: E402

TAGS = ("O", "B", "I")
EPOCHS = 6
SEED = 26
SCALE = 100  # weights are written as integers, hundredths
PRUNE = 20  # features whose every weight is below this (in hundredths) are left out
DOC_FEATURE_DROP = 0.3  # share of training documents seen without the document features

TITLES = set(
    """mr mrs ms mx miss dr prof sir lady lord dame president senator sen governor gov judge justice
    detective det officer sergeant sgt coach reverend rev fr father sister brother captain capt
    lieutenant lt colonel col general gen major professor doctor mayor chancellor minister secretary
    ambassador rabbi bishop cardinal pope saint king queen prince princess duke duchess countess
    baron earl madam madame mme mlle monsieur herr frau senor señor senora señora uncle aunt
    representative rep congressman congresswoman councillor councilman chief inspector constable
    agent nurse attorney hon honorable honourable dean commissioner chairman chairwoman
    superintendent pastor deacon imam sheikh""".split())
LABELS = set(
    """name patient employee applicant client tenant witness signed signature by to from cc attn
    attention plaintiff plaintiffs defendant defendants petitioner respondent author contact
    manager supervisor physician prepared approved reviewed student guardian parent spouse
    beneficiary insured claimant member landlord buyer seller owner debtor creditor""".split())
YEAR = re.compile(r"^(1[5-9]|20)[0-9][0-9][a-z]?$")


def lower(word):
    # One code point for one: the engine's case mapping is the simple one.
    return "".join(c.lower() if len(c.lower()) == 1 else c for c in word)


def shape(word):
    out = []
    for c in word:
        cat = unicodedata.category(c)
        k = "X" if cat in ("Lu", "Lt") else "x" if cat[0] == "L" else "d" if cat == "Nd" else c
        if not out or out[-1] != k:
            out.append(k)
    return "".join(out)


def capitalised(word):
    # "GARCIA" as "Garcia", so that the name lists know it.
    out, first = [], True
    for c in word:
        out.append(c if first else lower(c))
        first = c in "-'\u2019"
    return "".join(out)


def is_caps(word):
    sh = shape(word)
    return "X" in sh and "x" not in sh


def bare(word):
    return lower(word[:-1] if word.endswith(".") and len(word) > 1 else word)


class Names:
    def __init__(self, provider_dir):
        given, surnames = generate_name_data.collect(provider_dir)
        self.given, self.surnames = set(given), set(surnames)

    def kinds(self, word):
        w = capitalised(word) if is_caps(word) and len(word) > 1 else word
        return ("g" if w in self.given else "") + ("s" if w in self.surnames else "")


def static_features(tokens, names):
    """The features of each token that do not depend on the tags."""
    n = len(tokens)
    low = [lower(t) for t in tokens]
    shp = [shape(t) for t in tokens]
    kinds = [names.kinds(t) for t in tokens]
    out = []

    def at(seq, i, pad):
        return seq[i] if 0 <= i < n else pad

    for i, w in enumerate(tokens):
        lw, sh = low[i], shp[i]
        f = ["b", "w=" + w, "l=" + lw, "sh=" + sh, "p1=" + lw[:1], "p2=" + lw[:2], "p3=" + lw[:3],
             "s1=" + lw[-1:], "s2=" + lw[-2:], "s3=" + lw[-3:],
             "l-1=" + at(low, i - 1, "<s>"), "l+1=" + at(low, i + 1, "</s>"),
             "l-2=" + at(low, i - 2, "<s>"), "l+2=" + at(low, i + 2, "</s>"),
             "sh-1=" + at(shp, i - 1, "<s>"), "sh+1=" + at(shp, i + 1, "</s>"),
             "shs=" + at(shp, i - 1, "<s>") + "|" + sh + "|" + at(shp, i + 1, "</s>"),
             "l-1sh=" + at(low, i - 1, "<s>") + "|" + sh,
             "shl+1=" + sh + "|" + at(low, i + 1, "</s>")]
        if i == 0:
            f.append("first|" + sh)
        if len(w) > 1 and is_caps(w):
            f.append("caps")
        if kinds[i]:
            f.append("k=" + kinds[i])
            f.append("ksh=" + kinds[i] + "|" + sh)
        if i > 0 and kinds[i - 1]:
            f.append("k-1=" + kinds[i - 1])
        if i + 1 < n and kinds[i + 1]:
            f.append("k+1=" + kinds[i + 1])
        if bare(w) in TITLES:
            f.append("title")
        if i > 0 and bare(tokens[i - 1]) in TITLES:
            f.append("title-1|" + sh)
        if i > 1 and bare(tokens[i - 2]) in TITLES:
            f.append("title-2|" + sh)
        if i > 1 and tokens[i - 1] == ":" and low[i - 2] in LABELS:
            f.append("label-1|" + sh)
        if i > 2 and tokens[i - 2] == ":" and low[i - 3] in LABELS:
            f.append("label-2|" + sh)
        if i + 2 < n and tokens[i + 1] == "(" and YEAR.match(tokens[i + 2]):
            f.append("cite(year)|" + sh)
        if i + 2 < n and tokens[i + 1] == "," and YEAR.match(tokens[i + 2]):
            f.append("cite,year|" + sh)
        if i + 2 < n and low[i + 1] == "et" and low[i + 2] in ("al", "al."):
            f.append("etal|" + sh)
        if i + 1 < n and tokens[i + 1] == "," and i + 2 < n and shp[i + 2].startswith("X"):
            f.append("comma-cap|" + sh)
        out.append(f)
    return out


def doc_stats(sentences, tag_lists):
    """For each word starting with a capital, how often it was tagged as a person, as the last word
    of a longer name, and as no person away from a sentence's start; per sentence too, so that a
    sentence sees only what the others say."""
    total, per = {}, []
    for tokens, tags in zip(sentences, tag_lists):
        own = {}
        for i, (w, t) in enumerate(zip(tokens, tags)):
            if not shape(w).startswith("X"):
                continue
            c = own.setdefault(w, [0, 0, 0])
            if t != "O":
                c[0] += 1
                if t == "I" and (i + 1 == len(tags) or tags[i + 1] != "I"):
                    c[1] += 1
            elif i > 0:
                c[2] += 1
        per.append(own)
        for w, c in own.items():
            t = total.setdefault(w, [0, 0, 0])
            for k in range(3):
                t[k] += c[k]
    return total, per


def doc_features(tokens, total, own):
    out = []
    for w in tokens:
        f = []
        t = total.get(w)
        if t is not None:
            o = own.get(w, [0, 0, 0])
            p, last, no = t[0] - o[0], t[1] - o[1], t[2] - o[2]
            if p > 0:
                f.append("d=P")
            if last > 0:
                f.append("d=L")
            if no > 0:
                f.append("d=O")
            if p > 0 and no > 0:
                f.append("d=PO")
        out.append(f)
    return out


def tag_features(prev, prev2, sh):
    return ["t1=" + prev, "t2=" + prev2 + prev, "t1sh=" + prev + "|" + sh]


def allowed(tag, prev):
    return not (tag == 2 and prev == "O")


def score_of(weights, feats):
    """The three tags' scores: the sum of the features' weights."""
    s = [0, 0, 0]
    for f in feats:
        v = weights.get(f)
        if v is not None:
            s[0] += v[0]
            s[1] += v[1]
            s[2] += v[2]
    return s


class Perceptron:
    def __init__(self):
        self.w, self.totals, self.stamps, self.i = {}, {}, {}, 0

    def scores(self, feats):
        return score_of(self.w, feats)

    def update(self, truth, guess, feats):
        self.i += 1
        if truth == guess:
            return
        for f in feats:
            v = self.w.setdefault(f, [0.0, 0.0, 0.0])
            tot = self.totals.setdefault(f, [0.0, 0.0, 0.0])
            st = self.stamps.setdefault(f, [0, 0, 0])
            for c, d in ((truth, 1.0), (guess, -1.0)):
                tot[c] += (self.i - st[c]) * v[c]
                st[c] = self.i
                v[c] += d

    def averaged(self):
        out = {}
        for f, v in self.w.items():
            tot, st = self.totals[f], self.stamps[f]
            out[f] = [(tot[c] + (self.i - st[c]) * v[c]) / self.i for c in range(3)]
        return out


def best(scores, prev):
    k = 0
    for c in (1, 2):
        if allowed(c, prev) and scores[c] > scores[k]:
            k = c
    return k


def decode(score, stat, extra):
    """Greedy, left to right; `score` maps features to three scores."""
    tags, prev, prev2 = [], "<s>", "<s>"
    for i, f in enumerate(stat):
        sh = f[3][3:]
        feats = f + extra[i] + tag_features(prev, prev2, sh)
        k = best(score(feats), prev)
        tags.append(TAGS[k])
        prev2, prev = prev, TAGS[k]
    return tags


def read_conll(path):
    """Documents of (tokens, tags) sentences; a source without documents is one per sentence."""
    docs, doc, tokens, tags, has_docs = [], [], [], [], False
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line == "# doc":
            has_docs = True
            if doc:
                docs.append(doc)
            doc = []
            continue
        if not line:
            if tokens:
                doc.append((tokens, [t[0] if t != "O" else "O" for t in tags]))
                if not has_docs:
                    docs.append(doc)
                    doc = []
            tokens, tags = [], []
            continue
        token, tag = line.rsplit("\t", 1)
        tokens.append(token)
        tags.append(tag)
    if doc:
        docs.append(doc)
    return docs


def train(docs, names):
    rng = random.Random(SEED)
    items = []
    for doc in docs:
        sentences = [s for s, _ in doc]
        gold = [t for _, t in doc]
        total, per = doc_stats(sentences, gold)
        use_doc = len(doc) > 1 and rng.random() >= DOC_FEATURE_DROP
        for k, (tokens, tags) in enumerate(doc):
            items.append((tokens, tags, (total, per[k]) if use_doc else None))
    model = Perceptron()
    for epoch in range(EPOCHS):
        rng.shuffle(items)
        wrong = 0
        for tokens, tags, stats in items:
            stat = static_features(tokens, names)
            extra = doc_features(tokens, *stats) if stats else [[] for _ in tokens]
            prev, prev2 = "<s>", "<s>"
            for i, f in enumerate(stat):
                feats = f + extra[i] + tag_features(prev, prev2, f[3][3:])
                guess = best(model.scores(feats), prev)
                truth = TAGS.index(tags[i])
                wrong += guess != truth
                model.update(truth, guess, feats)
                prev2, prev = prev, TAGS[guess]
        print("epoch", epoch + 1, "token errors", wrong, file=sys.stderr)
    return model.averaged()


def quantised(weights):
    out = {}
    for f, v in weights.items():
        q = [int(round(x * SCALE)) for x in v]
        if max(abs(x) for x in q) >= PRUNE:
            out[f] = q
    return out


def tag_document(sentences, weights, names):
    """Both passes, as the engine runs them: the document features come from the first."""
    def score(feats):
        return score_of(weights, feats)

    stats = [static_features(s, names) for s in sentences]
    first = [decode(score, st, [[] for _ in st]) for st in stats]
    total, per = doc_stats(sentences, first)
    return [decode(score, st, doc_features(s, total, per[k])) for k, (s, st) in enumerate(zip(sentences, stats))]


def spans(tags):
    out, start = set(), None
    for i, t in enumerate(tags + ["O"]):
        if t != "I" and start is not None:
            out.add((start, i))
            start = None
        if t == "B":
            start = i
    return out


# Sentences written for the golden file: they show every kind of feature at least once.
GOLDEN = [
    ["Dear", "Ms.", "Okafor", ","],
    ["Thank", "you", "for", "meeting", "Daniel", "Reyes", "on", "Tuesday", "."],
    ["As", "agreed", ",", "Reyes", "will", "send", "the", "contract", "to", "Westbrook", "Legal", "."],
    ["Patient", ":", "GONZALEZ", ",", "MARIA"],
    ["President", "Abraham", "Lincoln", "spoke", "in", "Jackson", ",", "Mississippi", "."],
    ["As", "Whitfield", "(", "1993", ")", "showed", ",", "and", "Okonkwo", "et", "al.", "argue", "."],
    ["Signed", ":", "J.", "R.", "Tolkien-Smith", "and", "Mrs", "G.", "O'Brien"],
    ["Detective", "Sergeant", "Mbeki", "met", "Coach", "Ng", "at", "Leeds", "airport", "."],
]


def main():
    args = [a for a in sys.argv[1:] if a != "--dev"]
    if len(args) != 4:
        sys.exit(__doc__)
    corpus, provider_dir, model_out, golden_out = map(pathlib.Path, args)
    names = Names(provider_dir)
    docs = []
    for path in sorted(corpus.glob("*.train.conll")):
        docs.extend(read_conll(path))
    weights = quantised(train(docs, names))
    with open(model_out, "w", encoding="utf-8", newline="\n") as out:
        out.write("# person tagger: greedy averaged perceptron, tags O B I; weights in hundredths\n")
        out.write("# trained by engine/tools/train_person_tagger.py; see PROVENANCE.md\n")
        for f in sorted(weights):
            q = weights[f]
            out.write("%s\t%d %d %d\n" % (f, q[0], q[1], q[2]))
    with open(golden_out, "w", encoding="utf-8", newline="\n") as out:
        out.write("# Sentences of one document and the tags the trained model gives them.\n")
        for tokens, tags in zip(GOLDEN, tag_document(GOLDEN, weights, names)):
            out.write(" ".join(w + "/" + t for w, t in zip(tokens, tags)) + "\n")
    print(len(weights), "features kept", file=sys.stderr)
    if "--dev" in sys.argv:
        for path in sorted(corpus.glob("*.dev.conll")):
            found = right = marked = 0
            for doc in read_conll(path):
                sentences = [s for s, _ in doc]
                for (s, gold), tags in zip(doc, tag_document(sentences, weights, names)):
                    g, p = spans(gold), spans(tags)
                    marked += len(g)
                    found += len(p)
                    right += len(g & p)
            print("%-12s recall %.3f precision %.3f" % (path.name.split(".")[0], right / max(marked, 1),
                                                        right / max(found, 1)), file=sys.stderr)


if __name__ == "__main__":
    main()
