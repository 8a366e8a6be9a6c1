#include "CliApp.h"

#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>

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
    std::vector<std::string> files;
    const char separator = options.null_separated ? '\0' : '\n';
    for (const std::string& file : options.files) {
        if (file != kStdinFile) {
            files.push_back(file);
            continue;
        }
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

void write_result(std::ostream& out, bool json, const std::string& file, const RedactionResult& r)
{
    if (json) {
        out << "{\"input\": " << json_string(file) << ", \"success\": " << (r.success ? "true" : "false")
            << ", \"result\": " << json_string(r.detail) << ", \"stats\": {";
        bool first = true;
        for (const auto& [key, value] : r.stats.entries()) {
            if (!first) out << ", ";
            first = false;
            // std::to_string, not the stream: a stream imbued with the user's locale groups digits.
            out << json_string(std::string(key)) << ": " << std::to_string(value);
        }
        out << "}}\n";
    } else if (r.success) {
        out << "OK " << file << " -> " << r.detail << "\n";
    } else {
        out << "FAILED " << file << ": " << r.detail << "\n";
    }
    // Each line is complete when it leaves, so runs side by side never interleave within a line.
    out.flush();
}

} // namespace

std::string json_string(const std::string& text)
{
    return umbraveil::json_string(text);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool err_is_terminal)
{
    Options options;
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

    RedactionOptions engine;
    engine.categories = options.categories;
    engine.custom_words = options.words;
    engine.own_names = options.own_names;
    engine.case_sensitive = options.case_sensitive;
    engine.output_dir = options.output_dir;
    const bool show_progress = err_is_terminal && !options.quiet;

    if (options.find) {
        // Standard output carries the plan alone, so it can go straight into a file; failures
        // go to standard error.
        RedactionPlan plan;
        plan.settings = engine.settings();
        const std::vector<std::string> files = expand_stdin_lists(options, in);
        OrderedOutput output(files.size(), err, show_progress);
        run_files(files.size(), options.jobs, engine, options.quiet, output,
                  [&](std::size_t i, const RedactionOptions& with) -> OrderedOutput::Emit {
                      auto found = std::make_shared<FindResult>(RedactionEngine::find(files[i], with));
                      return [&, i, found] {
                          if (found->success) {
                              plan.files.push_back(std::move(found->plan));
                              return true;
                          }
                          err << "FAILED " << files[i] << ": " << found->detail << "\n" << std::flush;
                          return false;
                      };
                  });
        write_plan(out, plan);
        out.flush();
        return output.all_succeeded() ? kAllSucceeded : kSomeFailed;
    }

    // The files to redact, each as its result line names it, and how each is redacted.
    std::vector<std::string> labels;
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

    std::vector<FileReport> reports;
    OrderedOutput output(labels.size(), err, show_progress);
    run_files(labels.size(), options.jobs, engine, options.quiet, output,
              [&](std::size_t i, const RedactionOptions& with) -> OrderedOutput::Emit {
                  auto r = std::make_shared<RedactionResult>(redact_one(i, with));
                  return [&, i, r] {
                      write_result(out, options.json, labels[i], *r);
                      reports.push_back(std::move(r->report));
                      return r->success;
                  };
              });
    const bool all_ok = output.all_succeeded();

    if (!options.report_path.empty()) {
        try {
            replace_file_whole(options.report_path, report_json(new_run_report(settings, std::move(reports))));
        } catch (const std::runtime_error& e) {
            err << kProgram << ": cannot write the report " << options.report_path << ": " << e.what() << "\n";
            return kSomeFailed;
        }
    }
    return all_ok ? kAllSucceeded : kSomeFailed;
}

} // namespace umbraveil::cli
