// The categories a user turns on: what each finds and what it must leave readable, names found
// on one page and then everywhere, and how runs, plans and statistics carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "names/DocumentNames.h"
#include "text/OptionalPatterns.h"
#include "text/PageMarks.h"
#include "text/PersonNames.h"
#include "umbraveil/PlanFile.h"
#include "umbraveil/RedactionEngine.h"
#include "umbraveil/RunReport.h"

using umbraveil::Category;
using umbraveil::RedactionEngine;
namespace fs = std::filesystem;

namespace {

struct Case {
    Category category;
    std::string text;
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << umbraveil::category_key(c.category) << ": " << c.text;
}

class OptionalPatterns : public ::testing::TestWithParam<Case> {};

TEST_P(OptionalPatterns, FindExactlyTheExpectedItems)
{
    const Case& c = GetParam();
    EXPECT_EQ(umbraveil::optional_pattern(c.category).find_all(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionalPatterns,
    ::testing::Values(
        // International numbers, whole: the country code and the trunk with the rest.
        Case{Category::IntlPhone,
             "+44 20 7123 4567, +49 30 1234567 and +39 06 678 4343",
             {"+44 20 7123 4567", "+49 30 1234567", "+39 06 678 4343"}},
        Case{Category::IntlPhone,
             "Paris +33 1 42 68 53 00; Pune +91 4155 550132; Recife +55 11 98456 5666.",
             {"+33 1 42 68 53 00", "+91 4155 550132", "+55 11 98456 5666"}},
        Case{Category::IntlPhone,
             "London +44 (0)20 7946 0958 or 0049 30 1234567",
             {"+44 (0)20 7946 0958", "0049 30 1234567"}},
        Case{Category::IntlPhone, "US +1 (212) 555-0100 ok", {"+1 (212) 555-0100"}},
        // Too few digits, a digit touching it; groups beyond fifteen digits are no part of it.
        Case{Category::IntlPhone, "+1 23 45, 1+44 20 7123 4567, +44-20-7123-4567-8901", {"+44-20-7123-4567"}},
        Case{Category::IntlPhone,
             "Order 2024-00417, ISBN 978-3-16-148410-0, 12:30:45, v2.10.3, $1,250.00, ZIP 02139-4301",
             {}},
        // IBANs whose check digits and length hold, grouped or not.
        Case{Category::Iban,
             "IBAN DE89 3704 0044 0532 0130 00 or GB82WEST12345698765432.",
             {"DE89 3704 0044 0532 0130 00", "GB82WEST12345698765432"}},
        Case{Category::Iban, "Pay to FR14 2004 1010 0505 0001 3M02 606 BANK", {"FR14 2004 1010 0505 0001 3M02 606"}},
        // A wrong check digit, the wrong length for the country, an unknown country.
        Case{Category::Iban, "DE88 3704 0044 0532 0130 00, DE89 3704 0044 0532 0130 0, QQ89 3704 0044 0532 01", {}},
        Case{Category::Iban, "Order AB12 3456 7890 1234, ISBN 978-3-16-148410-0, SKU XY99-1234", {}},
        // Dates of birth: the date after its cue, on the line or the one below, the cue readable.
        Case{Category::DateOfBirth,
             "Date of Birth: 03/14/1984 and DOB 14.03.1984, D.O.B. 1984-03-14",
             {"03/14/1984", "14.03.1984", "1984-03-14"}},
        Case{Category::DateOfBirth,
             "She was born on 12 March 1984; birth date March 12, 1984; born 12 Mar 1984",
             {"12 March 1984", "March 12, 1984", "12 Mar 1984"}},
        Case{Category::DateOfBirth, "Date of birth (MM/DD/YYYY)\n\n07/04/1976\n", {"07/04/1976"}},
        // Dates without a cue, impossible dates, and numbers that only look like dates.
        Case{Category::DateOfBirth,
             "Invoice date 03/14/1984, issued 2024-01-05, DOB 13/13/1984, DOB 1984-02-45, DOB v1.2.3",
             {}},
        Case{Category::DateOfBirth, "Born: 12/25/2024 10:15:30, DOB 03/14/84", {"12/25/2024", "03/14/84"}},
        // IPv4 with octets up to 255, IPv6 in full and compressed forms.
        Case{Category::IpAddress,
             "Hosts 192.168.10.4, 10.0.0.255 and 2001:db8::7 or 2001:0db8:0000:0000:0000:ff00:0042:8329.",
             {"192.168.10.4", "10.0.0.255", "2001:db8::7", "2001:0db8:0000:0000:0000:ff00:0042:8329"}},
        Case{Category::IpAddress, "Loopback ::1 and ::ffff:192.0.2.128 here", {"::1", "::ffff:192.0.2.128"}},
        // An octet above 255, a longer dotted number, a version, a time, a MAC address, C++.
        Case{Category::IpAddress,
             "300.1.1.1, 1.2.3.4.5, v1.2.3.4, section 4.2.1.7.3, 10:15:30, 00:1A:2B:3C:4D:5E, std::vector",
             {}},
        Case{Category::IpAddress, "Amount 1,250.00 on 2024.01.05 ref 12.5.2024 ZIP 02139-4301", {}},
        // Versions, builds and clauses numbered like an address, and an address beside them.
        Case{Category::IpAddress,
             "1.2.3.4-beta, v10.0.0.1, Version 2.4.1.0, Build 1.0.0.255, release: 3.2.1.0, V 1.1.1.1",
             {}},
        Case{Category::IpAddress,
             "section 3.1.4.1, Clause 4.2.1.3, § 1.2.3.4 then host 10.1.2.3 and 10.0.0.1-10.0.0.9",
             {"10.1.2.3", "10.0.0.1", "10.0.0.9"}}));

struct NamesCase {
    std::string text;
    std::vector<std::string> expected;
};

class PersonNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(PersonNames, FindExactlyTheExpectedNames)
{
    EXPECT_EQ(umbraveil::find_person_names(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PersonNames,
    ::testing::Values(
        // A known given name and the words of the name after it.
        NamesCase{"Maria Garcia joined; John F. Kennedy spoke.", {"Maria Garcia", "John F. Kennedy"}},
        // After a title, a label, a greeting; the label's own words stay.
        NamesCase{"Dear Ms. Okafor,\nPlease ask Dr. Sarah Chen.", {"Okafor", "Sarah Chen"}},
        NamesCase{"Employee Name: Thandiwe Mbeki-Nkosi   Date: 2024-01-05", {"Thandiwe Mbeki-Nkosi"}},
        NamesCase{"Patient: Kowalczyk, Agnieszka\nWITNESS: JOHN O'BRIEN", {"Kowalczyk, Agnieszka", "JOHN O'BRIEN"}},
        // Organisations, places, headings and greetings that are no names.
        NamesCase{"Washington Mutual, Maria Garcia Hospital, Grant Application, Dear Hiring Manager,",
                  {"Maria Garcia"}},
        NamesCase{"Jackson, Mississippi. May Day on Monday. Patient Information Form", {}}));

TEST(KnownNames, ANameIsAlsoWrittenAsItsOtherForms)
{
    umbraveil::KnownNames names;
    names.add("Kowalczyk, Agnieszka");
    names.add("JOHN O'BRIEN");
    for (const char* form :
         {"Kowalczyk, Agnieszka", "Agnieszka Kowalczyk", "Kowalczyk", "JOHN O'BRIEN", "John O'Brien", "O'Brien"})
        EXPECT_EQ(names.forms().count(form), 1u) << form;
    ASSERT_EQ(names.patterns().size(), 1u);
    EXPECT_EQ(names.patterns()[0].find_all("Agnieszka Kowalczyk met Mr O'Brien; kowalczyk, Kowalczyki"),
              (std::vector<std::string>{"Agnieszka Kowalczyk", "O'Brien"}));
}

// A long staff list makes thousands of names known; each is still found, in every form.
TEST(KnownNames, ThousandsOfNamesStayFindable)
{
    umbraveil::KnownNames names;
    std::string last;
    for (int i = 0; i < 6000; ++i) {
        std::string surname = "Surname";
        for (int n = i; n > 0; n /= 26)
            surname += static_cast<char>('a' + n % 26);
        last = "Maria " + surname;
        names.add(last);
    }
    ASSERT_EQ(names.forms().size(), 12000u);
    std::vector<std::string> found;
    for (const umbraveil::Pattern& pattern : names.patterns())
        for (std::string& f : pattern.find_all("Signed by " + last + "; Maria Surname agreed."))
            found.push_back(std::move(f));
    // Each pattern also finds a surname alone inside a whole name; a run drops that as the
    // whole name's piece.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Maria Surname", last, "Surname", last.substr(6)}));
}

// A small set of realistic documents with every name marked [[like this]]: how many marked
// names the category blacks out (recall) and how much of what it blacks out is a name
// (precision), with the documents read as a run reads them (names learnt from the whole
// document, then looked for everywhere). The figures are printed for the record.
struct Scored {
    int marked = 0, recalled = 0, found = 0, right = 0;
};

Scored score(const std::string& marked_text)
{
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> marked;
    for (std::size_t i = 0; i < marked_text.size();) {
        if (marked_text.compare(i, 2, "[[") == 0) {
            const std::size_t end = marked_text.find("]]", i);
            marked.emplace_back(text.size(), text.size() + (end - i - 2));
            text += marked_text.substr(i + 2, end - i - 2);
            i = end + 2;
        } else {
            text += marked_text[i++];
        }
    }
    umbraveil::names::DocumentNames reader;
    reader.read(text);
    const umbraveil::KnownNames names = std::move(reader).known();
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const umbraveil::Pattern& pattern : names.patterns())
        for (const auto& span : pattern.spans(text))
            found.push_back(span);
    Scored s;
    s.marked = static_cast<int>(marked.size());
    s.found = static_cast<int>(found.size());
    for (const auto& [b, e] : marked) {
        // Blacked out when the whole name, or its surname within it, is covered.
        bool covered = false;
        for (const auto& [fb, fe] : found)
            covered = covered || (fb >= b && fe <= e && fe == e);
        s.recalled += covered;
    }
    for (const auto& [fb, fe] : found) {
        bool inside = false;
        for (const auto& [b, e] : marked)
            inside = inside || (fb >= b && fe <= e);
        s.right += inside;
        if (!inside) std::cout << "  not a name: " << text.substr(fb, fe - fb) << "\n";
    }
    for (const auto& [b, e] : marked) {
        bool covered = false;
        for (const auto& [fb, fe] : found)
            covered = covered || (fb >= b && fe == e);
        if (!covered) std::cout << "  missed: " << text.substr(b, e - b) << "\n";
    }
    return s;
}

const std::vector<std::string>& name_documents()
{
    static const std::vector<std::string> docs{
        // A letter.
        "Dear Ms. [[Okafor]],\n\nThank you for meeting [[Daniel Reyes]] and me on Tuesday. As agreed, [[Reyes]] will "
        "send the revised contract to Westbrook Legal by Friday. Please call [[Priya Natarajan]] in our Boston "
        "office with any questions.\n\nYours sincerely,\n\n[[Helen Whitaker]]\nSenior Partner, Whitaker & Lowe LLP\n",
        // An HR form.
        "EMPLOYEE CHANGE FORM\nEmployee Name: [[Marcus Lindqvist]]\nEmployee ID: 448213\nDepartment: Finance\n"
        "Manager: [[Ana Sofia Pereira]]\nEffective Date: 2024-03-01\nReason: Transfer to Chicago office\n"
        "Approved by: [[Thomas Becker]]\nSignature: [[Marcus Lindqvist]]\n",
        // A medical note.
        "CLINIC NOTE\nPatient: [[GONZALEZ, MARIA]]\nDOB: 02/11/1958\nSeen by Dr. [[Farid Haddad]] on 3 April.\n"
        "[[Mrs. Gonzalez]] reports chest pain since Sunday. Her daughter [[Lucia]] accompanied her. Referred to "
        "Mercy General Hospital cardiology; [[Dr. Haddad]] to follow up.\n",
        // A court caption.
        "UNITED STATES DISTRICT COURT\nEASTERN DISTRICT OF MICHIGAN\n[[JENNIFER WALSH]], Plaintiff,\nv.\n"
        "DETROIT METRO TRANSIT AUTHORITY, Defendant.\nCase No. 2:23-cv-10457\nHon. [[Robert Klein]]\n"
        "Witness: [[Samuel Okonkwo]]\nThe testimony of [[Okonkwo]] was taken in Ann Arbor.\n",
        // A table of staff.
        "Staff directory\nName            Role              Extension\n[[Emily Carter]]    Office manager    "
        "2231\n[[Rajesh Gupta]]    Accountant        2232\n[[Chloe Dubois]]    Paralegal         2240\n"
        "[[Kenji Tanaka]]     IT support        2255\n[[Oluwaseun Adeyemi]]  Intern      2260\n",
        // Signature blocks.
        "Signed: [[Laura Martinez]]\nDate: 12 May 2024\n\nWitness: [[Peter Novak]]\n\nFor the company:\n"
        "[[George Whitfield]], Chief Executive\nWashington Mutual Holdings, Jackson, Mississippi\n",
    };
    return docs;
}

TEST(NamesMeasure, RealisticDocuments)
{
    Scored all;
    for (const std::string& doc : name_documents()) {
        const Scored s = score(doc);
        all.marked += s.marked, all.recalled += s.recalled, all.found += s.found, all.right += s.right;
    }
    const double recall = double(all.recalled) / all.marked, precision = double(all.right) / all.found;
    std::cout << "names: recall " << all.recalled << "/" << all.marked << " = " << recall << ", precision " << all.right
              << "/" << all.found << " = " << precision << "\n";
    EXPECT_GE(recall, 0.8);
    EXPECT_GE(precision, 0.9);
}

// Company and place names that carry a person's name, with no person named: every box is a
// false one. Printed for the record; the count is the known cost of the category.
TEST(NamesMeasure, CompaniesAndPlaces)
{
    const std::string text =
        "Washington Mutual merged in 2008. Offices in Jackson, Mississippi and Charlotte, North Carolina.\n"
        "Suppliers: Johnson & Johnson, Morgan Stanley, Wells Fargo, Ford Motor Company, Dell Technologies,\n"
        "Georgia Pacific, Marshall Field, Hamilton Beach, Lincoln Center, Virginia Beach, Jordan Street,\n"
        "Victoria Station, Florence Nightingale Hospital, Austin Energy, Madison Square Garden.\n";
    umbraveil::names::DocumentNames reader;
    reader.read(text);
    const umbraveil::KnownNames names = std::move(reader).known();
    std::vector<std::string> found;
    for (const umbraveil::Pattern& pattern : names.patterns())
        for (std::string& f : pattern.find_all(text))
            found.push_back(std::move(f));
    std::cout << "names in 20 company and place names: " << found.size() << " false boxes:";
    for (const std::string& f : found)
        std::cout << " [" << f << "]";
    std::cout << "\n";
    EXPECT_LE(found.size(), 5u);
}

// The keys a record carries, in order.
std::vector<std::string> keys_of(const umbraveil::RedactionStats& stats)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats.entries())
        keys.emplace_back(key);
    return keys;
}

fixtures::Page lines_page(const std::vector<std::string>& lines)
{
    fixtures::Page p;
    float y = 72;
    for (const auto& l : lines) {
        p.texts.push_back({72, y, l, 11});
        y += 20;
    }
    return p;
}

// A name signed on the last page is blacked out on the first too, by its surname alone; the
// statistics carry the names counter after "Custom Words" and the total holds it; a plan names
// the category and applies to the same file.
TEST(NamesRun, ANameFoundAnywhereIsFoundEverywhere)
{
    const fs::path dir = fixtures::scratch_dir("names-run");
    fixtures::write_pdf(dir / "letter.pdf", {lines_page({"Chen reviewed the file on Monday.", "Call 555-123-4567."}),
                                             lines_page({"Signed: Dr. Sarah Chen"})});
    umbraveil::RedactionOptions options;
    options.categories.push_back(Category::Names);
    options.output_dir = dir.string();

    const umbraveil::FindResult found = RedactionEngine::find((dir / "letter.pdf").string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    ASSERT_EQ(found.plan.pages.size(), 2u);
    std::vector<std::string> first;
    for (const umbraveil::Match& m : found.plan.pages[0].matches)
        first.push_back(std::string(umbraveil::category_key(m.category)) + " " + m.text);
    EXPECT_EQ(first, (std::vector<std::string>{"Phone 555-123-4567", "names Chen"}));

    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "letter.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    EXPECT_EQ(keys_of(run.stats),
              (std::vector<std::string>{"SSN", "Phone", "Email", "Credit Cards", "Custom Words", "names",
                                        "Total Redactions", "Pages Processed", "OCR Pages"}));
    EXPECT_EQ(run.stats.at("names"), 2);
    EXPECT_EQ(run.stats.at("Total Redactions"), 3);
    const std::string left = fixtures::extract_text(run.detail);
    EXPECT_EQ(left.find("Chen"), std::string::npos) << left;
    EXPECT_NE(left.find("reviewed the file"), std::string::npos) << left;

    std::stringstream file;
    umbraveil::write_plan(file, {options.settings(), {found.plan}});
    EXPECT_NE(file.str().find("\"category\": \"names\""), std::string::npos) << file.str();
    const umbraveil::RedactionPlan reread = umbraveil::read_plan(file);
    EXPECT_EQ(reread.settings, options.settings());
    const umbraveil::RedactionResult applied = RedactionEngine::apply(reread.files.at(0), reread.settings, options);
    ASSERT_TRUE(applied.success) << applied.detail;
    EXPECT_EQ(applied.stats, run.stats);

    // A report counts the category as it counts the built-in ones; one of a run without it
    // does not name it.
    const std::string report = umbraveil::report_json(umbraveil::new_run_report(options.settings(), {run.report}));
    EXPECT_NE(report.find("\"names\": 2"), std::string::npos) << report;
    umbraveil::RedactionOptions plain;
    EXPECT_EQ(umbraveil::report_json(umbraveil::new_run_report(plain.settings(), {run.report})).find("\"names\""),
              std::string::npos);
}

// A person the rules cannot know (a surname after a role, in running text) is found by the
// tagger and blacked out on every page, alone too; the role and the words around stay.
TEST(NamesRun, APersonTheTaggerFindsIsFoundEverywhere)
{
    const fs::path dir = fixtures::scratch_dir("names-tagger");
    fixtures::write_pdf(dir / "report.pdf", {lines_page({"Mbeki signed the statement on Friday."}),
                                             lines_page({"Detective Sergeant Mbeki met the family at the station."})});
    umbraveil::RedactionOptions options;
    options.categories = {Category::Names};
    options.output_dir = dir.string();
    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "report.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    EXPECT_EQ(run.stats.at("names"), 2);
    const std::string left = fixtures::extract_text(run.detail);
    EXPECT_EQ(left.find("Mbeki"), std::string::npos) << left;
    for (const char* kept : {"signed the statement on Friday.", "Detective Sergeant", "met the family"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << "\n" << left;
}

// Names a user lists are blacked out though nothing on the page shows them to be names, whole
// and as the surname alone; a blank line in the list is no name.
TEST(NamesRun, NamesTheUserListsAreAlwaysFound)
{
    const fs::path dir = fixtures::scratch_dir("names-own");
    fixtures::write_pdf(dir / "minutes.pdf", {lines_page({"the quarrying permit for zaragoza quarry was",
                                                          "approved. Okwuosa-Lind objected.", "Ellery Quince left"})});
    umbraveil::RedactionOptions options;
    options.categories = {Category::Names};
    options.own_names = {"Adaeze Okwuosa-Lind", "  ", "Quince, Ellery"};
    options.output_dir = dir.string();
    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "minutes.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    const std::string left = fixtures::extract_text(run.detail);
    for (const char* gone : {"Okwuosa", "Ellery Quince"})
        EXPECT_EQ(left.find(gone), std::string::npos) << gone << "\n" << left;
    for (const char* kept : {"zaragoza quarry", "objected.", "left"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << "\n" << left;
}

// A name is blacked out with its letter case, and looked for with it wherever else the file may
// keep it: the same word in lower case is no name and stays, and the file is not failed for it.
TEST(NamesRun, TheSameWordInLowerCaseStays)
{
    const fs::path dir = fixtures::scratch_dir("names-case");
    fixtures::write_pdf(dir / "memo.pdf", {lines_page({"Signed: Mr Young", "The young team met."})});
    umbraveil::RedactionOptions options;
    options.categories = {Category::Names};
    options.output_dir = dir.string();
    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "memo.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    EXPECT_EQ(run.stats.at("names"), 1);
    const std::string left = fixtures::extract_text(run.detail);
    EXPECT_EQ(left.find("Young"), std::string::npos) << left;
    EXPECT_NE(left.find("young team"), std::string::npos) << left;
}

// A name carried through the document is matched as whole words: the word a name begins, or
// ends, is left as it was, so a box never reaches into a word that is no name.
struct WholeWordCase {
    std::vector<std::string> lines;
    std::string gone, kept;
};

std::ostream& operator<<(std::ostream& out, const WholeWordCase& c)
{
    return out << c.lines.at(0) << " / " << c.lines.at(1);
}

class NamesAsWholeWords : public ::testing::TestWithParam<WholeWordCase> {};

TEST_P(NamesAsWholeWords, NoBoxReachesIntoAnotherWord)
{
    const WholeWordCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir("names-whole-words");
    fixtures::write_pdf(dir / "a.pdf", {lines_page(c.lines)});
    umbraveil::RedactionOptions options;
    options.categories = {Category::Names};
    options.output_dir = dir.string();
    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "a.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    const std::string left = fixtures::extract_text(run.detail);
    EXPECT_EQ(left.find(c.gone), std::string::npos) << left;
    EXPECT_NE(left.find(c.kept), std::string::npos) << left;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesAsWholeWords,
    ::testing::Values(
        WholeWordCase{{"Signed: Mr. Lee", "He flew from Leeds to Leeward Point."}, "Lee\n", "Leeds to Leeward"},
        WholeWordCase{{"Mr. Ng called.", "The farm lies by the Ngong hills."}, "Ng ", "Ngong hills"},
        WholeWordCase{{"Mrs. G. called.", "SALE ENDS IN SPRING."}, "Mrs. G.", "SPRING."},
        WholeWordCase{{"Dr. Sarah Chen", "Chenille curtains, CHEN"}, "Sarah Chen\n", "Chenille curtains, CHEN"}));

// What a looser pattern finds inside a box taken already is the same item found again: one
// match, one box. Without that rule it is a second match over the same place.
TEST(FindStep, AnItemFoundAgainInsideItsBoxIsOneMatch)
{
    namespace mupdf = umbraveil::mupdf;
    const fs::path dir = fixtures::scratch_dir("one-item");
    fixtures::write_pdf(dir / "a.pdf", {lines_page({"Call (617) 482-3910 today"})});
    mupdf::Context ctx;
    mupdf::Document doc(ctx, (dir / "a.pdf").string());
    mupdf::Page page(doc, 0);
    mupdf::TextPage text = mupdf::whole_page_text(page, 0);
    const umbraveil::Pattern looser(R"(\d{3}\) \d{3}-\d{4})");
    for (bool covered_is_known : {true, false}) {
        umbraveil::PageMarks marks;
        umbraveil::add_pattern_redactions(text, RedactionEngine::pattern(Category::Phone), Category::Phone, marks);
        umbraveil::add_pattern_redactions(text, looser, Category::Phone, marks, false, covered_is_known);
        EXPECT_EQ(marks.matches.size(), covered_is_known ? 1u : 2u);
        EXPECT_EQ(marks.matches.at(0).text, "(617) 482-3910");
    }
}

// A date of birth is known by its cue on one page, and blacked out wherever else it stands.
TEST(DatesOfBirthRun, ADateFoundAfterItsCueIsFoundEverywhere)
{
    const fs::path dir = fixtures::scratch_dir("dob-everywhere");
    fixtures::write_pdf(dir / "chart.pdf", {lines_page({"Admitted 03/14/1984 and 04/01/2024."}),
                                            lines_page({"Date of birth: 03/14/1984"})});
    umbraveil::RedactionOptions options;
    options.categories = {Category::DateOfBirth};
    options.output_dir = dir.string();
    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "chart.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    EXPECT_EQ(run.stats.at("dob"), 2);
    const std::string left = fixtures::extract_text(run.detail);
    EXPECT_EQ(left.find("03/14/1984"), std::string::npos) << left;
    EXPECT_NE(left.find("04/01/2024"), std::string::npos) << left;
    EXPECT_NE(left.find("Date of birth"), std::string::npos) << left;
}

// A default run's record is the eight standard counters, whatever the run; an optional one that
// found nothing is still shown when it was looked for.
TEST(NamesRun, StatisticsCarryOnlyWhatTheRunLookedFor)
{
    const fs::path dir = fixtures::scratch_dir("optional-stats");
    fixtures::write_pdf(dir / "plain.pdf", {lines_page({"Nothing personal here: 192.168.10.4"})});
    umbraveil::RedactionOptions options;
    options.output_dir = dir.string();
    const std::vector<std::string> standard{
        "SSN", "Phone", "Email", "Credit Cards", "Custom Words", "Total Redactions", "Pages Processed", "OCR Pages"};
    const umbraveil::RedactionResult plain = RedactionEngine::redact((dir / "plain.pdf").string(), options);
    ASSERT_TRUE(plain.success) << plain.detail;
    EXPECT_EQ(keys_of(plain.stats), standard);

    options.categories = {Category::IpAddress, Category::Iban};
    const umbraveil::RedactionResult with = RedactionEngine::redact((dir / "plain.pdf").string(), options);
    ASSERT_TRUE(with.success) << with.detail;
    EXPECT_EQ(keys_of(with.stats),
              (std::vector<std::string>{"SSN", "Phone", "Email", "Credit Cards", "Custom Words", "iban", "ip",
                                        "Total Redactions", "Pages Processed", "OCR Pages"}));
    EXPECT_EQ(with.stats.at("ip"), 1);
    EXPECT_EQ(with.stats.at("Total Redactions"), 1);
}

} // namespace
