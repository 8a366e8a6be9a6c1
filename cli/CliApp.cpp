/*
 * Carries out a command line: searches files and prints a plan, or redacts files named by the
 * arguments or by such a plan, and turns the outcome into an exit code. run() refuses option
 * combinations that make no sense, then hands run_files one job per file index. A job does the
 * slow work and returns a closure; the closures write the result lines and fill the plan or report
 * list, which are locals of run(). The plan, the report and the exit code need the full set, so
 * they are dealt with after run_files returns.
 */
#include "CliApp.h"

#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "EarlierResults.h"
#include "OrderedOutput.h"
#include "WholeFile.h"
#include "umbraveil/JsonText.h"
#include "umbraveil/LibraryVersions.h"
#include "umbraveil/PlanFile.h"
#include "umbraveil/RedactionEngine.h"
#include "umbraveil/RunReport.h"

namespace umbraveil::cli {
namespace {

// The files of the command line with each "-" replaced by the list read from `in`.
std::vector<std::string> expand_stdin_lists(const Options& options, std::istream& in)
{
    // A "-" is replaced where it stands, which keeps the order: with a.pdf - b.pdf the listed
    // files run between the two. A second "-" finds the stream at its end and adds nothing.
    std::vector<std::string> files;
    const char separator = options.null_separated ? '\0' : '\n';
    for (const std::string& file : options.files) {
        if (file != kStdinFile) {
            files.push_back(file);
            continue;
        }
        // The last entry counts even without a separator after it. From a.pdf CR LF CR LF b.pdf
        // the loop reads three lines, the second empty once its CR is gone, and keeps two. With
        // NUL separators a CR or line feed stays part of the name.
        for (std::string line; std::getline(in, line, separator);) {
            // Lists written on Windows end their lines with CR LF.
            if (!options.null_separated && !line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) files.push_back(std::move(line));
        }
    }
    return files;
}

int usage_error(std::ostream& err, const std::string& message)
{
    err << kProgram << ": " << message << "\n" << kUsage << "Try '" << kProgram << " --help' for more information.\n";
    return kUsageError;
}

// Writes the middle of a JSON object: it begins with a comma, so the caller has opened the object
// and written a member, and closes it afterwards. Values go out without quotes and must already be
// JSON numbers. The digests appear as a pair or not at all.
void write_stats_and_digests(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& stats,
                             const Sha256Digest* input_sha256, const Sha256Digest* output_sha256)
{
    out << ", \"stats\": {";
    bool first = true;
    for (const auto& [key, value] : stats) {
        if (!first) out << ", ";
        first = false;
        out << json_string(key) << ": " << value;
    }
    out << "}";
    // What a later --resume checks the files against.
    if (input_sha256 && output_sha256)
        out << ", \"input_sha256\": \"" << input_sha256->hex() << "\", \"output_sha256\": \"" << output_sha256->hex()
            << "\"";
}

// `detail` is the output's path on success and the message on failure. JSON puts both under
// "result", so a reader has to look at "success" first.
void write_result(std::ostream& out, bool json, const std::string& file, const RedactionResult& r)
{
    if (json) {
        out << "{\"input\": " << json_string(file) << ", \"success\": " << (r.success ? "true" : "false")
            << ", \"result\": " << json_string(r.detail);
        std::vector<std::pair<std::string, std::string>> stats;
        for (const auto& [key, value] : r.stats.entries())
            // std::to_string, not the stream: a stream imbued with the user's locale groups digits.
            stats.emplace_back(std::string(key), std::to_string(value));
        const bool digests = r.success && r.report.input_sha256 && r.report.output_sha256;
        write_stats_and_digests(out, stats, digests ? &*r.report.input_sha256 : nullptr,
                                digests ? &*r.report.output_sha256 : nullptr);
        out << "}\n";
    } else if (r.success) {
        out << "OK " << file << " -> " << r.detail << "\n";
    } else {
        out << "FAILED " << file << ": " << r.detail << "\n";
    }
    // Each line is complete when it leaves, so runs side by side never interleave within a line.
    out.flush();
}

// The line of a file that an earlier run redacted: in JSON its earlier line again, marked, so that
// the lines of a resumed run alone still list every file with its counts and digests.
void write_skipped(std::ostream& out, bool json, const std::string& file, const EarlierSuccess& done)
{
    if (json) {
        out << "{\"input\": " << json_string(file) << ", \"success\": true, \"result\": " << json_string(done.output);
        write_stats_and_digests(out, done.stats, &done.input_sha256, &done.output_sha256);
        out << ", \"skipped\": true}\n";
    } else {
        out << "SKIPPED " << file << " -> " << done.output << ": redacted before, unchanged since\n";
    }
    out.flush();
}

} // namespace

std::string json_string(const std::string& text)
{
    // The qualification matters: a plain json_string would name this function and recurse without
    // end.
    return umbraveil::json_string(text);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool err_is_terminal)
{
    Options options;
    // The whole line is parsed before --help, --version or --categories is honoured, so --help
    // followed by an unknown option is a usage error.
    if (std::string error = parse(args, options); !error.empty()) return usage_error(err, error);
    if (options.show_help) {
        out << help_text();
        return kAllSucceeded;
    }
    if (options.show_version) {
        out << version_report(kProgram);
        return kAllSucceeded;
    }
    if (options.list_categories) {
        out << category_listing();
        return kAllSucceeded;
    }
    const bool applying = !options.apply_plan.empty();
    if (options.find && applying) return usage_error(err, "--find and --apply do not go together");
    if (options.find && !options.resume_from.empty())
        return usage_error(err, "--resume skips files already redacted, and --find redacts nothing");
    if (options.find && !options.report_path.empty())
        return usage_error(err, "--report reports what was redacted, and --find redacts nothing");
    if (applying) {
        if (!options.files.empty()) return usage_error(err, "--apply takes no FILE: the plan names its files");
        if (options.changed_search)
            return usage_error(err, "--apply redacts what the plan lists; --no-..., --with, --words and "
                                    "--case-sensitive belong to --find");
    } else {
        if (options.files.empty()) return usage_error(err, "no file given");
        if (options.categories.empty() && options.words.empty())
            return usage_error(err, "nothing to redact: every category is off and no --words given");
    }

    // The options common to all files. Jobs use the `with` they are handed instead of this object,
    // as they log through `with.log`.
    RedactionOptions engine;
    engine.categories = options.categories;
    engine.custom_words = options.words;
    engine.own_names = options.own_names;
    engine.case_sensitive = options.case_sensitive;
    engine.reasons = options.reasons;
    engine.output_dir = options.output_dir;
    const bool show_progress = err_is_terminal && !options.quiet;

    if (options.find) {
        // Standard output carries the plan alone, so it can go straight into a file; failures
        // go to standard error.
        RedactionPlan plan;
        // The settings travel inside the plan, because --apply takes them from there and not from
        // its own command line.
        plan.settings = engine.settings();
        const std::vector<std::string> files = expand_stdin_lists(options, in);
        OrderedOutput output(files.size(), err, show_progress);
        run_files(files.size(), options.jobs, engine, options.quiet, output,
                  [&](std::size_t i, const RedactionOptions& with) -> OrderedOutput::Emit {
                      auto found = std::make_shared<FindResult>(RedactionEngine::find(files[i], with));
                      // `i` and `found` are copied because they end with the job, while `plan`,
                      // `files` and `err` live in run() until run_files has returned. `with`
                      // belongs to the job's caller and must not be used in here.
                      return [&, i, found] {
                          if (found->success) {
                              // Appended here and not in the job, so the plan lists files in the
                              // order the closures run. A failed file adds nothing to the plan.
                              plan.files.push_back(std::move(found->plan));
                              return true;
                          }
                          err << "FAILED " << files[i] << ": " << found->detail << "\n" << std::flush;
                          return false;
                      };
                  });
        // Written even when some files failed: the plan then covers the others, and standard error
        // and the exit code tell of the gap.
        write_plan(out, plan);
        out.flush();
        return output.all_succeeded() ? kAllSucceeded : kSomeFailed;
    }

    // The files to redact, each as its result line names it, and how each is redacted.
    std::vector<std::string> labels;
    // Hides from the loop below whether the files come from the command line or from a plan. Index
    // i means the same file in `labels` and in `plan.files`; both are declared outside the
    // branches because the lambdas hold references to them.
    std::function<RedactionResult(std::size_t, const RedactionOptions&)> redact_one;
    RunSettings settings = engine.settings();
    RedactionPlan plan;
    if (applying) {
        try {
            if (options.apply_plan == kStdinFile) {
                plan = read_plan(in);
            } else {
                std::ifstream file(options.apply_plan, std::ios::binary);
                if (!file) {
                    err << kProgram << ": cannot read the plan " << options.apply_plan << "\n";
                    return kUsageError;
                }
                plan = read_plan(file);
            }
        } catch (const PlanFileError& e) {
            err << kProgram << ": " << options.apply_plan << ": " << e.what() << "\n";
            return kUsageError;
        }
        settings = plan.settings;
        for (const FilePlan& file : plan.files)
            labels.push_back(file.path);
        redact_one = [&](std::size_t i, const RedactionOptions& with) {
            return RedactionEngine::apply(plan.files[i], plan.settings, with);
        };
    } else {
        labels = expand_stdin_lists(options, in);
        redact_one = [&](std::size_t i, const RedactionOptions& with) {
            return RedactionEngine::redact(labels[i], with);
        };
    }

    std::optional<EarlierResults> earlier;
    if (!options.resume_from.empty()) {
        std::ifstream file(options.resume_from, std::ios::binary);
        if (!file) {
            err << kProgram << ": cannot read the results " << options.resume_from << "\n";
            return kUsageError;
        }
        earlier.emplace(file);
        if (const std::size_t n = earlier->unreadable_lines(); n > 0 && !options.quiet)
            err << kProgram << ": " << options.resume_from << ": passed over " << n
                << (n == 1 ? " line that is" : " lines that are")
                << " not a whole result line; the files they named run again\n";
    }

    std::vector<FileReport> reports;
    OrderedOutput output(labels.size(), err, show_progress);
    run_files(labels.size(), options.jobs, engine, options.quiet, output,
              [&](std::size_t i, const RedactionOptions& with) -> OrderedOutput::Emit {
                  // The digests are taken here, on the file's own thread, as a batch of many
                  // files spends a good part of a resume reading them.
                  if (earlier)
                      if (auto done = earlier->unchanged_success(labels[i])) {
                          // Returning here leaves the engine out of it for this file. A skipped
                          // file counts as a success and adds no entry to `reports`.
                          auto skipped = std::make_shared<EarlierSuccess>(std::move(*done));
                          return [&, i, skipped] {
                              write_skipped(out, options.json, labels[i], *skipped);
                              return true;
                          };
                      }
                  auto r = std::make_shared<RedactionResult>(redact_one(i, with));
                  // `detail` is a path only after a success, so a failed file is not compared with
                  // what the stopped run left behind.
                  if (earlier && r->success)
                      if (auto kept = earlier->keep_unreported_output(r->detail)) {
                          RedactionEngine::_log(with.log, "Kept " + kept->first +
                                                              ", written the same by the run that was stopped "
                                                              "before it could report it, and removed " +
                                                              r->detail + ".");
                          // Set after the log line, which still needs the new output's name. Path
                          // and digest change together, so that the result line and the report
                          // speak of the file that remains.
                          r->detail = kept->first;
                          r->report.output_sha256 = kept->second;
                      }
                  return [&, i, r] {
                      write_result(out, options.json, labels[i], *r);
                      // Moved only after write_result has read the digests from it. Failed files
                      // add their report as well.
                      reports.push_back(std::move(r->report));
                      return r->success;
                  };
              });
    const bool all_ok = output.all_succeeded();

    if (!options.report_path.empty()) {
        try {
            // The report is written when some files failed too. If it cannot be written, the exit
            // code is 1 even when every file was redacted.
            replace_file_whole(options.report_path, report_json(new_run_report(settings, std::move(reports))));
        } catch (const std::runtime_error& e) {
            err << kProgram << ": cannot write the report " << options.report_path << ": " << e.what() << "\n";
            return kSomeFailed;
        }
    }
    return all_ok ? kAllSucceeded : kSomeFailed;
}

} // namespace umbraveil::cli
