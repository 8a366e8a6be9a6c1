// A batch stopped part way and run again with --resume: what was done is skipped, the rest is
// done once, and no output is written twice under a second name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CliApp.h"
#include "FileBytes.h"
#include "PdfFixtures.h"
#include "umbraveil/Sha256.h"

namespace fs = std::filesystem;
using fixtures::read_file;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_cli(const std::vector<std::string>& args)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int status = umbraveil::cli::run(args, in, out, err, false);
    return {status, out.str(), err.str()};
}

// The lines that were written whole: a cut last line is left out.
std::vector<std::string> whole_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A member's string value in one of the program's JSON lines.
std::string member(const std::string& line, const std::string& key)
{
    const std::string opening = "\"" + key + "\": \"";
    const std::size_t at = line.find(opening);
    if (at == std::string::npos) return {};
    const std::size_t from = at + opening.size();
    return line.substr(from, line.find('"', from) - from);
}

std::string sha256_hex(const fs::path& path)
{
    return umbraveil::sha256_of_file(path).hex();
}

void write_doc(const fs::path& path, std::size_t pages, const std::string& text = "Acme Corp owes 123-45-6789")
{
    fixtures::write_pdf(path, std::vector<fixtures::Page>(pages, {612, 792, {{72, 72, text, 12}}}));
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A real batch killed with SIGKILL while it writes: the resumed run skips every file whose line
// was written, redacts the others once, and its lines alone list every file as a whole run would.
TEST(Resume, ABatchKilledPartWayGoesOnWhereItStopped)
{
    const fs::path dir = fixtures::scratch_dir("cli-resume-killed");
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    constexpr int kFiles = 24;
    std::vector<std::string> inputs, expected_outputs;
    for (int i = 0; i < kFiles; ++i) {
        const std::string stem = "doc" + std::to_string(100 + i);
        // Long and short files mixed: a short one finishes while the long one before it runs,
        // and its output is whole before its line may be written.
        write_doc(dir / "in" / (stem + ".pdf"), i % 3 == 0 ? 30 : 2);
        inputs.push_back((dir / "in" / (stem + ".pdf")).string());
        expected_outputs.push_back(stem + "_anonymized.pdf");
    }
    const fs::path first = dir / "results.jsonl";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) _exit(127);
        std::vector<std::string> args{UMBRAVEIL_CLI_EXE,     "--json", "--quiet", "--jobs", "2", "--output-dir",
                                      (dir / "out").string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    // Killed once a few files are reported and a later file's output is whole while its line
    // still waits for the long file before it: the hardest moment for a resume.
    bool killed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         std::chrono::steady_clock::now() < until;) {
        const std::size_t lines = whole_lines(read_file(first)).size();
        if (lines >= 2 && names_in(dir / "out").size() > lines) {
            killed = ::kill(child, SIGKILL) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(killed && WIFSIGNALED(status)) << "the batch must be stopped before its end";

    std::vector<std::string> before = whole_lines(read_file(first));
    ASSERT_LT(before.size(), std::size_t(kFiles)) << "too fast to stop part way";
    // Nothing half written carries an output's name, not even a hidden one.
    for (const std::string& name : names_in(dir / "out"))
        EXPECT_NE(std::find(expected_outputs.begin(), expected_outputs.end(), name), expected_outputs.end()) << name;
    // The kill may have cut the line being written; one such line is added in any case.
    std::ofstream(first, std::ios::app) << "{\"input\": \"" << inputs.back() << "\", \"success\": tr";

    const fs::path second = dir / "results-2.jsonl";
    std::vector<std::string> args{"--json",   "--quiet",     "--jobs", "2", "--output-dir", (dir / "out").string(),
                                  "--resume", first.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome done = run_cli(args);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "") << "a cut line is passed over quietly under --quiet";
    std::ofstream(second) << done.out;

    const std::vector<std::string> after = whole_lines(done.out);
    ASSERT_EQ(after.size(), std::size_t(kFiles));
    std::set<std::string> done_before;
    for (const std::string& line : before)
        if (line.find("\"success\": true") != std::string::npos) done_before.insert(member(line, "input"));
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string& line = after[i];
        SCOPED_TRACE(line);
        EXPECT_EQ(member(line, "input"), inputs[i]) << "in the order given";
        EXPECT_NE(line.find("\"success\": true"), std::string::npos);
        const fs::path output = member(line, "result");
        EXPECT_EQ(output.filename().string(), expected_outputs[i]);
        EXPECT_EQ(member(line, "output_sha256"), sha256_hex(output));
        EXPECT_EQ(member(line, "input_sha256"), sha256_hex(inputs[i]));
        EXPECT_NE(line.find(i % 3 == 0 ? "\"Pages Processed\": 30" : "\"Pages Processed\": 2"), std::string::npos);
        const bool was_done = done_before.count(inputs[i]) > 0;
        EXPECT_EQ(line.find("\"skipped\": true") != std::string::npos, was_done);
        if (was_done) {
            ++skipped;
            // The earlier line again, marked, so the new lines alone are a complete record.
            const auto earlier = std::find_if(before.begin(), before.end(),
                                              [&](const std::string& b) { return member(b, "input") == inputs[i]; });
            EXPECT_EQ(line, earlier->substr(0, earlier->size() - 1) + ", \"skipped\": true}");
        }
    }
    EXPECT_EQ(skipped, done_before.size());
    EXPECT_GE(skipped, 2u);
    EXPECT_EQ(names_in(dir / "out"), [&] {
        auto sorted = expected_outputs;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }()) << "every file done once, no second names";

    // The resumed run's lines resume as well, and say so in text too.
    std::vector<std::string> text_args{"--quiet", "--output-dir", (dir / "out").string(), "--resume", second.string()};
    text_args.insert(text_args.end(), inputs.begin(), inputs.end());
    const Outcome again = run_cli(text_args);
    EXPECT_EQ(again.status, 0);
    const std::vector<std::string> text_lines = whole_lines(again.out);
    ASSERT_EQ(text_lines.size(), std::size_t(kFiles));
    EXPECT_EQ(text_lines[0], "SKIPPED " + inputs[0] + " -> " + (dir / "out" / expected_outputs[0]).string() +
                                 ": redacted before, unchanged since");
    EXPECT_EQ(names_in(dir / "out").size(), std::size_t(kFiles));
}

// Only a file whose earlier success still holds is skipped: a changed input, an output that is
// gone or changed, and an earlier failure all run again, never over an existing file; a file
// under an output's name that no run reported is left alone.
TEST(Resume, WhatChangedSinceOrFailedRunsAgain)
{
    const fs::path dir = fixtures::scratch_dir("cli-resume-changed");
    for (const char* name : {"same", "input-changed", "output-gone", "output-changed", "relative"})
        write_doc(dir / (std::string(name) + ".pdf"), 1);
    const auto path = [&](const std::string& name) { return (dir / (name + ".pdf")).string(); };
    const fs::path results = dir / "results.jsonl";
    {
        const Outcome first = run_cli({"--json", "--quiet", path("same"), path("input-changed"), path("output-gone"),
                                       path("output-changed"), path("relative"), path("failed")});
        ASSERT_EQ(first.status, 1);
        // A line from elsewhere, and one cut short, are passed over.
        std::ofstream(results) << "not json\n" << first.out << "{\"input\": \"" << path("same") << "\", \"succ\n";
    }
    write_doc(dir / "input-changed.pdf", 1, "Acme Corp owes 987-65-4321");
    fs::remove(dir / "output-gone_anonymized.pdf");
    std::ofstream(dir / "output-changed_anonymized.pdf", std::ios::app) << "\n% appended";
    write_doc(dir / "failed.pdf", 1);
    // A file of the output's name that no run wrote: the new output goes beside it.
    write_doc(dir / "stranger.pdf", 1);
    write_doc(dir / "stranger_anonymized.pdf", 1, "someone else's file");
    const std::string stranger_bytes = read_file(dir / "stranger_anonymized.pdf");

    fs::current_path(dir);
    const Outcome o = run_cli({"--resume", results.string(), path("same"), path("input-changed"), path("output-gone"),
                               path("output-changed"), "./relative.pdf", path("failed"), path("stranger")});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<std::string> lines = whole_lines(o.out);
    const std::vector<std::string> expected{
        "SKIPPED " + path("same") + " -> " + (dir / "same_anonymized.pdf").string() +
            ": redacted before, unchanged since",
        "OK " + path("input-changed") + " -> " + (dir / "input-changed_anonymized_2.pdf").string(),
        "OK " + path("output-gone") + " -> " + (dir / "output-gone_anonymized.pdf").string(),
        "OK " + path("output-changed") + " -> " + (dir / "output-changed_anonymized_2.pdf").string(),
        "SKIPPED ./relative.pdf -> " + (dir / "relative_anonymized.pdf").string() +
            ": redacted before, unchanged since",
        "OK " + path("failed") + " -> " + (dir / "failed_anonymized.pdf").string(),
        "OK " + path("stranger") + " -> " + (dir / "stranger_anonymized_2.pdf").string(),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(read_file(dir / "stranger_anonymized.pdf"), stranger_bytes);
    EXPECT_NE(o.err.find("passed over 2 lines that are not a whole result line"), std::string::npos) << o.err;

    // Usage: a results file that is not there, and --find, which writes nothing to skip.
    const Outcome missing = run_cli({"--resume", (dir / "none.jsonl").string(), path("same")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--resume: not a file: "), std::string::npos) << missing.err;
    const Outcome find = run_cli({"--find", "--resume", results.string(), path("same")});
    EXPECT_EQ(find.status, 2);
    EXPECT_NE(find.err.find("--find redacts nothing"), std::string::npos) << find.err;
}

} // namespace
