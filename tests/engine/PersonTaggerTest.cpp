// The person tagger: that it reads text as the training text was cut, that it computes the
// features exactly as the training script does (the script's own tags for a few sentences, in
// the golden file beside the model), and that a document's names come out of both taggings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "names/DocumentNames.h"
#include "names/PersonTagger.h"

namespace names = umbraveil::names;

namespace {

std::vector<std::string> texts_of(const std::vector<names::Token>& sentence)
{
    std::vector<std::string> out;
    for (const names::Token& t : sentence)
        out.push_back(t.text);
    return out;
}

std::string line_of(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

struct CutCase {
    std::string text;
    std::vector<std::vector<std::string>> sentences;
};

std::ostream& operator<<(std::ostream& out, const CutCase& c)
{
    return out << c.text;
}

class SentencesOf : public ::testing::TestWithParam<CutCase> {};

TEST_P(SentencesOf, CutAsTheTrainingTextWasCut)
{
    const auto sentences = names::sentences_of(GetParam().text);
    std::vector<std::vector<std::string>> got;
    for (const auto& s : sentences) {
        got.push_back(texts_of(s));
        // Each token is the text's own bytes where it stands.
        for (const names::Token& t : s)
            EXPECT_EQ(GetParam().text.substr(t.begin, t.end - t.begin), t.text);
    }
    EXPECT_EQ(got, GetParam().sentences) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SentencesOf,
    ::testing::Values(CutCase{"Mr. O'Brien's car, Jean-Luc's too.",
                              {{"Mr.", "O'Brien", "'s", "car", ",", "Jean-Luc", "'s", "too", "."}}},
                      CutCase{"As J. R. Tolkien-Smith (1993) showed, etc. Then Lee left!",
                              {{"As", "J.", "R.", "Tolkien-Smith", "(", "1993", ")", "showed", ",", "etc.", "Then",
                                "Lee", "left", "!"}}},
                      // A form's short lines are sentences of their own, a label that ends its line is not.
                      CutCase{"Patient:\nGONZALEZ, MARIA\nDate: 2024-01-05",
                              {{"Patient", ":", "GONZALEZ", ",", "MARIA"}, {"Date", ":", "2024-01-05"}}},
                      // A long line runs on into the next.
                      CutCase{"the report that the committee asked for was read by\nAnna Lindqvist in May",
                              {{"the", "report", "that", "the", "committee", "asked", "for", "was", "read", "by",
                                "Anna", "Lindqvist", "in", "May"}}},
                      CutCase{"U.S. and Ng\xe2\x80\x99s office \xe2\x80\x94 Z\xc3\xbcrich",
                              {{"U.S.", "and", "Ng", "\xe2\x80\x99s", "office", "\xe2\x80\x94", "Z\xc3\xbcrich"}}}));

// The training script's tags for its own sentences, tagged here as one document.
TEST(PersonTagger, TagsAsTheTrainingScriptDoes)
{
    std::ifstream in(UMBRAVEIL_PERSON_GOLDEN);
    ASSERT_TRUE(in) << UMBRAVEIL_PERSON_GOLDEN;
    std::vector<std::vector<std::string>> sentences;
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string>& sentence = sentences.emplace_back();
        std::string tags;
        for (std::string item; words >> item;) {
            const std::size_t slash = item.rfind('/');
            sentence.push_back(item.substr(0, slash));
            tags += item.substr(slash + 1);
        }
        expected.push_back(tags);
    }
    ASSERT_GE(sentences.size(), 5u);
    const names::PersonTagger& tagger = names::PersonTagger::built_in();
    names::WordEvidence document;
    for (const auto& s : sentences)
        document.add(s, tagger.tag(s));
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        std::string tags;
        for (names::Tag t : tagger.tag(sentences[k], document))
            tags += t == names::Tag::O ? "O" : t == names::Tag::B ? "B" : "I";
        EXPECT_EQ(tags, expected[k]) << line_of(sentences[k]);
    }
}

// Sentences without a capital are passed over in both taggings, and each sentence's weights are
// kept from the first for the second: lines of lower case between the others must change nothing.
TEST(DocumentPersons, LowerCaseLinesBetweenChangeNothing)
{
    const std::vector<std::string> lines = {
        "Thank you for meeting Daniel Reyes on Tuesday.", "As agreed, Reyes will send the contract to Westbrook Legal.",
        "Detective Sergeant Mbeki met Coach Ng at Leeds airport.", "Mbeki called twice."};
    names::DocumentPersons plain, mixed;
    for (const std::string& line : lines) {
        plain.add_text(line + "\n");
        mixed.add_text("the minutes follow.\nitem 4 was deferred.\n" + line + "\nsee below.\n");
    }
    const std::vector<std::string> found = plain.persons();
    EXPECT_NE(std::find(found.begin(), found.end(), "Daniel Reyes"), found.end());
    EXPECT_EQ(mixed.persons(), found);
}

struct BoxCase {
    std::string text;
    std::vector<std::string> boxed, not_boxed;
};

std::ostream& operator<<(std::ostream& out, const BoxCase& c)
{
    return out << c.text;
}

class NotAPerson : public testing::TestWithParam<BoxCase> {};

// Titles, teams, papers and towns that open or close capitalised words are boxed apart from the
// person, or not at all.
TEST_P(NotAPerson, BoxesOnlyThePerson)
{
    const BoxCase& c = GetParam();
    umbraveil::names::DocumentNames reader;
    reader.read(c.text);
    const umbraveil::KnownNames known = std::move(reader).known();
    std::vector<std::string> found;
    for (const umbraveil::Pattern& pattern : known.patterns())
        for (std::string& f : pattern.find_all(c.text))
            found.push_back(std::move(f));
    for (const std::string& name : c.boxed)
        EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
    for (const std::string& box : found)
        for (const std::string& wrong : c.not_boxed)
            EXPECT_EQ(box.find(wrong), std::string::npos) << box;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, NotAPerson,
    testing::Values(BoxCase{"Prince William and Lady Diana Spencer visited the ward.", {"William"}, {"Prince", "Lady"}},
                    BoxCase{"He read the Houston Chronicle and cheered the Texas Longhorns at the Boston Marathon.",
                            {},
                            {"Houston", "Texas", "Boston"}},
                    BoxCase{"Under Texas Coach Darrell Royal the team won.", {"Darrell Royal"}, {"Texas", "Coach"}},
                    BoxCase{"Tickets for the St. Louis Cardinals sold out.", {}, {"Louis"}},
                    // A company's name gives no given name to box alone.
                    BoxCase{"Georgia Pacific bought the mill. Georgia is warm.", {}, {"Georgia"}}));

} // namespace
