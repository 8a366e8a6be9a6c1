// Writing the anonymized file so that a reader never sees a half-written file at its name and
// nothing that appeared at that name meanwhile is replaced.
#pragma once

#include <string>

namespace umbraveil {

class OutputFile {
public:
    // Creates the unfinished file in the folder of `final_path`, the name chosen for the output
    // of `source`. Where the file system allows, the file has no name at all until it is
    // committed, so nothing is left behind however the program ends. Otherwise it gets a hidden
    // temporary name, which the destructor (or discard_unfinished_outputs) removes. Throws
    // std::runtime_error with the system's reason when the folder cannot take it.
    OutputFile(std::string final_path, std::string source);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The unfinished file, open for writing at its start.
    int fd() const { return fd_; }
    // A path through which the unfinished file can be read again.
    const std::string& temp_path() const { return temp_path_; }

    // Gives the finished file its name without replacing anything; if the chosen name was
    // taken meanwhile, the next free name is used. Returns the name it now has.
    std::string commit();

    // Removes the committed file again, as long as its name still refers to the file written
    // here; for a run that fails after its output got its name.
    void withdraw() noexcept;

private:
    std::string final_path_;
    std::string source_;
    std::string temp_path_;
    std::string named_temp_; // the temporary name, when the file system needs one
    std::string committed_path_;
    int fd_ = -1;
};

// The names "{stem}_anonymized{ext}", then "{stem}_anonymized_{k}{ext}" for k = 2, 3, ...
// beside `source`, or in `folder` when one is given; the first free one. A picture's {ext} is ".pdf".
std::string free_output_name(const std::string& source, const std::string& folder = {});

// The input path with "~" expanded, made absolute and its links followed.
std::string resolve_source(const std::string& input_path);

// "report.PDF" -> {"report", ".PDF"}; a name whose only full stop is first or last has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name);

} // namespace umbraveil
