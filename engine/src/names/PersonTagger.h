// A statistical tagger that finds the people named in running text: a greedy averaged
// perceptron over the tags O, B (a name begins) and I (it goes on), trained on openly licensed
// annotated text by engine/tools/train_person_tagger.py, whose features it computes exactly the
// same way. A document is tagged twice: the second time each word also knows how the first
// tagging took the same word in the document's other sentences.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace umbraveil::names {

enum class Tag : std::uint8_t { O, B, I };

// A token of a page's text and the bytes it takes there.
struct Token {
    std::string text;
    std::size_t begin = 0, end = 0;
};

// The text cut into sentences of tokens as the training text was cut: words, with an inner
// hyphen or apostrophe ("O'Brien") and the full stop of an initial or a title ("J.", "Mr.");
// every other mark on its own; a possessive "'s" apart. A sentence ends after ".", "!" or "?",
// and at the end of a short line (a form's field, a heading, a list's row) unless it ends in ":".
std::vector<std::vector<Token>> sentences_of(std::string_view text);

// How the words of a document (those that begin with a capital) were tagged: as a person, as
// the last word of a longer name, as no person away from a sentence's start.
class WordEvidence {
public:
    void add(const std::vector<std::string>& words, const std::vector<Tag>& tags);
    std::array<int, 3> of(const std::string& word) const;

private:
    std::map<std::string, std::array<int, 3>, std::less<>> counts_;
};

class PersonTagger {
public:
    // The model built into the library.
    static const PersonTagger& built_in();
    // Reads a model as the training script writes it: "feature TAB o b i" lines.
    explicit PersonTagger(std::string_view model);
    ~PersonTagger();
    PersonTagger(const PersonTagger&) = delete;
    PersonTagger& operator=(const PersonTagger&) = delete;

    // The first tagging, without the document.
    std::vector<Tag> tag(const std::vector<std::string>& words) const;
    // The second: `document` holds the first tagging of every sentence of the document, this
    // one's included (it is taken out again, so a sentence is not its own evidence).
    std::vector<Tag> tag(const std::vector<std::string>& words, const WordEvidence& document) const;

    // What a sentence's words weigh before the tags around them and the document are known: the
    // same in both taggings, so a document works it out once for each sentence and keeps it.
    struct Prepared {
        std::vector<std::string> shape;
        std::vector<std::array<std::int32_t, 3>> score;
    };
    Prepared prepare(const std::vector<std::string>& words) const;
    // The two taggings from a sentence's prepared weights; `first` is what the first gave.
    std::vector<Tag> tag(const std::vector<std::string>& words, const Prepared& prepared) const;
    std::vector<Tag> tag(const std::vector<std::string>& words, const Prepared& prepared, const std::vector<Tag>& first,
                         const WordEvidence& document) const;

    std::size_t feature_count() const;

private:
    struct Weights;
    template <typename Score> void add_weights(std::initializer_list<std::string_view> feature, Score& score) const;
    std::vector<Tag> decode(const std::vector<std::string>& words, const Prepared& prepared,
                            const WordEvidence* document, const WordEvidence* own) const;
    std::unique_ptr<Weights> weights_;
    std::size_t count_ = 0;
};

// The people a document names, by both taggings: each tagged name as it stands in its text,
// with runs of white space as one space. Pages are added one by one and kept as text only.
class DocumentPersons {
public:
    void add_text(std::string_view text);
    // Tags every text a second time and lists the names in the order found, each once.
    std::vector<std::string> persons() const;

private:
    // A sentence that may hold a name, as the first tagging left it.
    struct Tagged {
        PersonTagger::Prepared prepared;
        std::vector<Tag> first;
    };
    std::vector<std::string> texts_;
    std::vector<Tagged> tagged_; // in the order of the texts' sentences
    WordEvidence evidence_;
};

} // namespace umbraveil::names
