#include "CliApp.h"

#include <cstdio>
#include <ostream>

#include "umbraveil/RedactionEngine.h"

namespace umbraveil::cli {
namespace {

constexpr const char* kUsage =
    "usage: umbraveil-redact [--no-ssn] [--no-phone] [--no-email] [--no-cards] [--words TEXT]...\n"
    "                        [--case-sensitive] [--json] FILE...\n";

struct Options {
    EnabledTypes enabled{{"SSN", true}, {"Phone", true}, {"Email", true}, {"Credit Cards", true}};
    std::vector<std::string> words;
    bool case_sensitive = false;
    bool json = false;
    std::vector<std::string> files;
};

} // namespace

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal)
{
    Options options;
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_files || a.empty() || a[0] != '-' || a == "-") {
            options.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--no-ssn") {
            options.enabled["SSN"] = false;
        } else if (a == "--no-phone") {
            options.enabled["Phone"] = false;
        } else if (a == "--no-email") {
            options.enabled["Email"] = false;
        } else if (a == "--no-cards") {
            options.enabled["Credit Cards"] = false;
        } else if (a == "--words" || a.rfind("--words=", 0) == 0) {
            std::string value;
            if (a == "--words") {
                if (i + 1 >= args.size()) {
                    err << "umbraveil-redact: --words needs a value\n" << kUsage;
                    return kUsageError;
                }
                value = args[++i];
            } else {
                value = a.substr(8);
            }
            for (auto& w : split_custom_words(value))
                options.words.push_back(std::move(w));
        } else if (a == "--case-sensitive") {
            options.case_sensitive = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "-h" || a == "--help") {
            out << kUsage;
            return kAllSucceeded;
        } else {
            err << "umbraveil-redact: unknown option " << a << "\n" << kUsage;
            return kUsageError;
        }
    }
    if (options.files.empty()) {
        err << "umbraveil-redact: no file given\n" << kUsage;
        return kUsageError;
    }
    bool any_category = false;
    for (const auto& [key, on] : options.enabled)
        any_category = any_category || on;
    if (!any_category && options.words.empty()) {
        err << "umbraveil-redact: nothing to redact: every category is off and no --words given\n" << kUsage;
        return kUsageError;
    }

    bool all_ok = true;
    for (const std::string& file : options.files) {
        auto log = [&](const std::string& line) { err << line << "\n" << std::flush; };
        auto progress = [&](double fraction) {
            if (!err_is_terminal) return;
            err << "\r" << std::to_string(static_cast<int>(fraction * 100 + 0.5)) << "% " << std::flush;
            if (fraction >= 1.0) err << "\r     \r" << std::flush;
        };
        RedactionResult r =
            RedactionEngine::redact_pdf(file, options.enabled, options.words, options.case_sensitive, progress, log);
        all_ok = all_ok && r.success;
        if (options.json) {
            out << "{\"input\": " << json_string(file) << ", \"success\": " << (r.success ? "true" : "false")
                << ", \"result\": " << json_string(r.detail) << ", \"stats\": {";
            for (std::size_t k = 0; k < RedactionStats::KEYS.size(); ++k) {
                if (k) out << ", ";
                // std::to_string, not the stream: a stream imbued with the user's locale groups digits.
                out << json_string(std::string(RedactionStats::KEYS[k])) << ": " << std::to_string(r.stats.values()[k]);
            }
            out << "}}\n";
        } else if (r.success) {
            out << "OK " << file << " -> " << r.detail << "\n";
        } else {
            out << "FAILED " << file << ": " << r.detail << "\n";
        }
        out.flush();
    }
    return all_ok ? kAllSucceeded : kSomeFailed;
}

} // namespace umbraveil::cli
