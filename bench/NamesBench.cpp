// How well the names category finds people in text it never saw: precision and recall of
// person mentions on held-out annotated text (the corpus's *.dev.conll files, which training
// never reads), per source and per shape of name, with every miss and false box listed.
//
// Each document is written as text (one sentence a line, tokens apart) and read as a run reads
// a document: the names of all its pages learnt first, then every known name boxed as whole
// words. A marked mention counts as found when a box ends where it ends and lies within it (the
// surname alone blacks out who it is); a box counts as right when it lies within a mention.
//
// usage: bench_names CORPUS_DIR [--quiet]
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "names/DocumentNames.h"

namespace fs = std::filesystem;

namespace {

struct Mention {
    std::size_t begin, end;
    std::string shape;
};

struct Document {
    std::string text;
    std::vector<Mention> mentions;
};

bool caps_word(const std::string& w)
{
    bool letter = false;
    for (const char c : w) {
        if (c >= 'a' && c <= 'z') return false;
        letter = letter || (c >= 'A' && c <= 'Z');
    }
    return letter;
}

std::string shape_of(const std::vector<std::string>& words)
{
    if (std::find(words.begin(), words.end(), ",") != words.end()) return "Last, First";
    if (std::all_of(words.begin(), words.end(), [](const std::string& w) { return caps_word(w) || w.size() < 3; }) &&
        std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.size() > 1; }))
        return "in capitals";
    return words.size() == 1 ? "one word" : "full name";
}

std::vector<Document> read_documents(const fs::path& path)
{
    std::vector<Document> docs;
    std::ifstream in(path);
    bool has_docs = false;
    Document doc;
    std::vector<std::string> span;
    std::size_t span_begin = 0, span_end = 0;
    auto close_span = [&] {
        if (!span.empty()) doc.mentions.push_back({span_begin, span_end, shape_of(span)});
        span.clear();
    };
    auto close_doc = [&] {
        if (!doc.text.empty()) docs.push_back(std::move(doc));
        doc = Document{};
    };
    bool line_open = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "# doc") {
            has_docs = true;
            close_span();
            close_doc();
            continue;
        }
        if (line.empty()) {
            close_span();
            if (line_open) doc.text += '\n';
            line_open = false;
            if (!has_docs) close_doc();
            continue;
        }
        const std::size_t tab = line.rfind('\t');
        const std::string token = line.substr(0, tab), tag = line.substr(tab + 1);
        if (line_open) doc.text += ' ';
        line_open = true;
        const std::size_t begin = doc.text.size();
        doc.text += token;
        if (tag != "I-PER") close_span();
        if (tag == "B-PER" || (tag == "I-PER" && span.empty())) span_begin = begin;
        if (tag != "O") {
            span.push_back(token);
            span_end = doc.text.size();
        }
    }
    close_span();
    close_doc();
    return docs;
}

struct Score {
    int marked = 0, recalled = 0, found = 0, right = 0;
    void add(const Score& o) { marked += o.marked, recalled += o.recalled, found += o.found, right += o.right; }
};

void print(const std::string& what, const Score& s)
{
    std::cout << "  " << what << std::string(what.size() < 16 ? 16 - what.size() : 1, ' ') << "recall " << s.recalled
              << "/" << s.marked << " = " << (s.marked ? double(s.recalled) / s.marked : 1.0) << "   precision "
              << s.right << "/" << s.found << " = " << (s.found ? double(s.right) / s.found : 1.0) << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_names CORPUS_DIR [--quiet]\n";
        return 2;
    }
    const bool quiet = argc > 2 && std::string(argv[2]) == "--quiet";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argv[1]))
        if (entry.path().string().ends_with(".dev.conll")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    Score all;
    std::map<std::string, Score> by_shape;
    std::vector<std::string> misses, false_boxes;
    std::cout << "person mentions on the dev split, by source\n";
    for (const fs::path& file : files) {
        const std::string source = file.filename().string().substr(0, file.filename().string().find('.'));
        Score score;
        for (const Document& doc : read_documents(file)) {
            umbraveil::names::DocumentNames reader;
            for (std::size_t at = 0; at < doc.text.size();) {
                // Pages of about forty lines, as a run reads them.
                std::size_t end = at;
                for (int lines = 0; lines < 40 && end < doc.text.size(); ++lines)
                    end = std::min(doc.text.find('\n', end) + 1, doc.text.size());
                reader.read(std::string_view(doc.text).substr(at, end - at));
                at = end;
            }
            const umbraveil::KnownNames known = std::move(reader).known();
            std::vector<std::pair<std::size_t, std::size_t>> boxes;
            for (const umbraveil::Pattern& pattern : known.patterns())
                for (const auto& span : pattern.spans(doc.text))
                    boxes.push_back(span);
            // A surname found again inside its whole name is the same box.
            std::sort(boxes.begin(), boxes.end());
            std::vector<std::pair<std::size_t, std::size_t>> kept;
            for (const auto& b : boxes)
                if (std::none_of(kept.begin(), kept.end(),
                                 [&](const auto& k) { return k.first <= b.first && b.second <= k.second; }))
                    kept.push_back(b);
            for (const Mention& m : doc.mentions) {
                const bool hit = std::any_of(kept.begin(), kept.end(),
                                             [&](const auto& b) { return b.second == m.end && b.first >= m.begin; });
                score.marked++;
                score.recalled += hit;
                by_shape[m.shape].marked++;
                by_shape[m.shape].recalled += hit;
                if (!hit) misses.push_back(source + " [" + m.shape + "] " + doc.text.substr(m.begin, m.end - m.begin));
            }
            for (const auto& [b, e] : kept) {
                const bool inside = std::any_of(doc.mentions.begin(), doc.mentions.end(),
                                                [&](const Mention& m) { return b >= m.begin && e <= m.end; });
                score.found++;
                score.right += inside;
                if (!inside) false_boxes.push_back(source + " " + doc.text.substr(b, e - b));
            }
        }
        print(source, score);
        all.add(score);
    }
    print("all", all);
    std::cout << "recall by shape of name\n";
    for (const auto& [shape, s] : by_shape)
        std::cout << "  " << shape << ": " << s.recalled << "/" << s.marked << " = "
                  << (s.marked ? double(s.recalled) / s.marked : 1.0) << "\n";
    if (!quiet) {
        std::cout << "missed (" << misses.size() << ")\n";
        for (const std::string& m : misses)
            std::cout << "  " << m << "\n";
        std::cout << "boxed, no person (" << false_boxes.size() << ")\n";
        for (const std::string& f : false_boxes)
            std::cout << "  " << f << "\n";
    }
    return 0;
}
