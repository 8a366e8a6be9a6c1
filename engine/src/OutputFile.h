// Writing the anonymized file so that a reader never sees a half-written file at its name and
// nothing that appeared at that name meanwhile is replaced.
#pragma once

#include <string>

namespace umbraveil {

class OutputFile {
public:
    // Creates a private temporary file in the folder of `final_path`, the name chosen for the
    // output of `source`. Throws std::runtime_error with the system's reason when the folder
    // cannot take it.
    OutputFile(std::string final_path, std::string source);
    ~OutputFile(); // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temp_path() const { return temp_path_; }

    // Gives the finished temporary file its name without replacing anything; if the chosen name
    // was taken meanwhile, the next free name is used. Returns the name it now has.
    std::string commit();

private:
    std::string final_path_;
    std::string source_;
    std::string temp_path_;
    bool committed_ = false;
};

// The names "{stem}_anonymized{ext}", then "{stem}_anonymized_{k}{ext}" for k = 2, 3, ...
// beside `source`, or in `folder` when one is given; the first free one.
std::string free_output_name(const std::string& source, const std::string& folder = {});

// The input path with "~" expanded, made absolute and its links followed.
std::string resolve_source(const std::string& input_path);

// "report.PDF" -> {"report", ".PDF"}; a name whose only full stop is first or last has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name);

} // namespace umbraveil
